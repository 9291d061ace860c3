/*
 * Sends answer bodies through httplib content providers that announce the full length up front.
 * provide can stop after dropAfter bytes and pace its writes to bytesPerSecond. setBody feeds it
 * from a shared string. setScriptedAnswer copies a ScriptedAnswer's status and headers, then picks
 * one of three body sources: gzip-packed bytes, a generated run of 'a' of bodySize bytes, or the
 * literal body.
 */
#include "answers.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>
#include <thread>

#include "codec.h"

namespace devserver {
namespace {

// Largest single write, and also the size of the fill buffer below, so the fill source can always
// supply `max` bytes.
constexpr std::size_t kPiece = 65536;

// The bytes of a body from `offset`, at most `max` of them.
using Source = std::function<std::string_view(std::size_t offset, std::size_t max)>;

void provide(httplib::Response& res, std::size_t total, const std::string& contentType,
             Source source, std::optional<std::size_t> dropAfter, std::size_t bytesPerSecond) {
  // An empty body goes out as plain empty content, so drop and pacing only ever act on non-empty
  // bodies.
  if (total == 0) {
    res.set_content("", contentType);
    return;
  }
  // The length announced stays `total`, but writing stops at `limit`: total 1000 with dropAfter
  // 300 sends 300 bytes and then cuts the connection, while dropAfter 5000 sends all 1000.
  std::size_t limit = dropAfter ? std::min(*dropAfter, total) : total;
  res.set_content_provider(total, contentType,
                           [source = std::move(source), limit, bytesPerSecond](
                               std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             // Returning false makes httplib give up on the answer and close the
                             // connection.
                             if (offset >= limit) return false;
                             // The piece is bounded by what httplib asks for, what is left before
                             // the cut, and kPiece: with 70000 bytes left and 100000 asked, 65536
                             // go out.
                             std::size_t most = std::min({length, limit - offset, kPiece});
                             // A slow link: small pieces (a twentieth of a second's worth), each
                             // followed by its time.
                             if (bytesPerSecond > 0)
                               most = std::min(most, std::max<std::size_t>(1, bytesPerSecond / 20));
                             std::string_view piece = source(offset, most);
                             // A failed write ends the answer the same way a drop does.
                             if (!sink.write(piece.data(), piece.size())) return false;
                             if (bytesPerSecond > 0) {
                               // Sleeps as long as the piece takes at the given rate: 50 bytes at
                               // 1000 per second waits 50000 microseconds.
                               std::this_thread::sleep_for(std::chrono::microseconds(
                                   static_cast<std::int64_t>(piece.size()) * 1000000 /
                                   static_cast<std::int64_t>(bytesPerSecond)));
                             }
                             return true;
                           });
}

// Case-insensitive match of the whole header name; names of different lengths never match.
bool isNamed(const std::string& header, std::string_view name) {
  return std::equal(header.begin(), header.end(), name.begin(), name.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

}  // namespace

void setBody(httplib::Response& res, std::shared_ptr<const std::string> bytes,
             const std::string& contentType, std::optional<std::size_t> dropAfter,
             std::size_t bytesPerSecond) {
  // Read before the pointer is moved into the lambda, which keeps the bytes alive for as long as
  // httplib holds the provider.
  std::size_t total = bytes->size();
  provide(
      res, total, contentType,
      [bytes = std::move(bytes)](std::size_t offset, std::size_t max) {
        // substr clamps at the end, so a request past the tail yields fewer bytes instead of
        // throwing.
        return std::string_view(*bytes).substr(offset, max);
      },
      dropAfter, bytesPerSecond);
}

void setScriptedAnswer(httplib::Response& res, const ScriptedAnswer& answer) {
  res.status = answer.status;
  std::string contentType = "text/plain; charset=utf-8";
  // Set when the script brings its own Content-Encoding, so gzip does not add a second one.
  bool ownEncoding = false;
  for (const auto& [name, value] : answer.headers) {
    // Each Content-Type overwrites the last, so the final one in the script wins.
    if (isNamed(name, "Content-Type")) {
      contentType = value;
    } else if (isNamed(name, "Content-Length") || isNamed(name, "Transfer-Encoding")) {
      // httplib writes these from the body it sends; a second copy would break the answer.
    } else {
      if (isNamed(name, "Content-Encoding")) ownEncoding = true;
      res.set_header(name, value);
    }
  }

  if (answer.gzip) {
    // With bodySize the packed body is that many 'a' bytes and the literal body is ignored; drop
    // and pace count compressed bytes.
    auto packed = std::make_shared<const std::string>(
        answer.bodySize ? gzipRepeated('a', *answer.bodySize) : gzipBytes(answer.body));
    if (!ownEncoding) res.set_header("Content-Encoding", "gzip");
    setBody(res, std::move(packed), contentType, answer.dropAfterBytes, answer.bytesPerSecond);
  } else if (answer.bodySize) {
    // The source ignores the offset and returns a prefix of the same 'a' run, which is enough
    // because no piece is longer than kPiece.
    static const std::string kFill(kPiece, 'a');
    provide(
        res, *answer.bodySize, contentType,
        [](std::size_t, std::size_t max) { return std::string_view(kFill).substr(0, max); },
        answer.dropAfterBytes, answer.bytesPerSecond);
  } else {
    setBody(res, std::make_shared<const std::string>(answer.body), contentType,
            answer.dropAfterBytes, answer.bytesPerSecond);
  }
}

}  // namespace devserver
