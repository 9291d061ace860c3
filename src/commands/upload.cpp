#include "commands/upload.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "cli/die.h"
#include "cli/flags.h"
#include "cli/progress.h"
#include "cli/usage.h"
#include "desktop/desktop.h"
#include "desktop/web_url.h"
#include "envelope/envelope.h"
#include "platform/files.h"
#include "platform/path_rules.h"
#include "service/client.h"
#include "text/format.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace qil {
namespace {

constexpr std::size_t kStdinLimit = 10485760;

struct ExtSyntax {
  std::string_view ext;
  std::string_view syntax;
};

// Constant data: in place before the entry runs and never written.
constexpr std::array<ExtSyntax, 33> kSyntaxByExt{{
    {".luau", "luau"},     {".lua", "lua"},        {".json", "json"},
    {".js", "javascript"}, {".mjs", "javascript"}, {".cjs", "javascript"},
    {".ts", "typescript"}, {".py", "python"},      {".cpp", "cpp"},
    {".cc", "cpp"},        {".hpp", "cpp"},        {".h", "c"},
    {".c", "c"},           {".cs", "csharp"},      {".java", "java"},
    {".rs", "rust"},       {".go", "go"},          {".sh", "bash"},
    {".bash", "bash"},     {".ps1", "bash"},       {".sql", "sql"},
    {".html", "html"},     {".htm", "html"},       {".xml", "html"},
    {".css", "css"},       {".yml", "yaml"},       {".yaml", "yaml"},
    {".ini", "ini"},       {".toml", "ini"},       {".cfg", "ini"},
    {".md", "markdown"},   {".diff", "diff"},      {".patch", "diff"},
}};

const OptionTable& valueOptions() {
  static const OptionTable table{
      {"-t", "title"},  {"--title", "title"},   {"-s", "syntax"},   {"--syntax", "syntax"},
      {"-e", "expire"}, {"--expire", "expire"}, {"-P", "password"}, {"--password", "password"},
      {"-f", "folder"}, {"--folder", "folder"},
  };
  return table;
}

const OptionTable& switches() {
  static const OptionTable table{
      {"-u", "unlisted"},       {"--unlisted", "unlisted"},
      {"--private", "private"}, {"--public", "public"},
      {"-b", "burn"},           {"--burn", "burn"},
      {"-x", "encrypt"},        {"--encrypt", "encrypt"},
      {"--open", "open"},       {"--no-copy", "nocopy"},
  };
  return table;
}

std::string readFileOrDie(const std::string& path) {
  auto data = files::readFile(path);
  if (!data) die("cannot read %s: %v", path, data.error());
  return std::move(data).value();
}

std::string readInputOrDie(Console& console) {
  auto data = console.readInput(kStdinLimit);
  if (!data) die("cannot read input: %v", data.error());
  return std::move(data).value();
}

// One http or https URL with nothing a shell or a terminal would read as more: no white space
// and no control or bidirectional character anywhere.
bool isOneLink(std::string_view text) {
  if (!isWebUrl(text)) return false;
  const std::string_view rest = text.substr(text.find("://") + 3);
  if (rest.empty() || rest.front() == '/' || terminalSafe(text) != text) return false;
  for (std::string_view s = text; !s.empty();) {
    auto d = utf8::decode(s);
    if (d.valid && unicode::isSpace(d.cp)) return false;
    s.remove_prefix(d.length);
  }
  return true;
}

// The envelope as the form's `content`, made while the body is sent. Its encoded length takes
// one pass over the text up front: the body's length must be known before it is sent.
class EnvelopeValue : public FormValueSource {
 public:
  explicit EnvelopeValue(StreamedEnvelope& envelope) : envelope_(envelope) {
    for (std::string_view piece = envelope_.next(); !piece.empty(); piece = envelope_.next()) {
      size_ += formEncodedSize(piece);
    }
    envelope_.rewind();
  }
  std::uint64_t encodedSize() const override { return size_; }
  std::string_view next() override { return envelope_.next(); }
  void rewind() override { envelope_.rewind(); }

 private:
  StreamedEnvelope& envelope_;
  std::uint64_t size_ = 0;
};

std::string_view exposureOf(const ParsedFlags& flags) {
  if (flags.has("private")) return "private";
  if (flags.has("unlisted")) return "unlisted";
  return "public";
}

}  // namespace

std::string_view syntaxByExt(std::string_view ext) {
  for (const auto& row : kSyntaxByExt) {
    if (row.ext == ext) return row.syntax;
  }
  return {};
}

std::string toUTF8(std::string content) {
  if (content.size() < 2) return content;
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(content[i]); };
  if (b(0) == 0xFF && b(1) == 0xFE) return utf8::fromUtf16le(std::string_view(content).substr(2));
  if (content.size() >= 3 && b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF) {
    content.erase(0, 3);
  }
  return content;
}

void cmdUpload(Deps& deps, Config config, const std::vector<std::string>& args) {
  ParsedFlags flags = parseFlags(args, valueOptions(), switches());
  if (flags.positional.size() > 1) die("upload one file at a time");

  std::string title = flags.get("title");
  std::string syntax = flags.get("syntax");
  std::string content;
  if (flags.positional.size() == 1 && flags.positional[0] != "-") {
    const std::string& path = flags.positional[0];
    content = readFileOrDie(path);
    if (title.empty()) title = winpath::baseName(path);
    if (syntax.empty()) syntax = syntaxByExt(unicode::toLower(winpath::extension(path)));
  } else if (flags.positional.size() == 1 || deps.desktop.stdinIsPipe()) {
    // Without this a "-" typed at a prompt looks like a hang.
    if (flags.positional.size() == 1 && deps.console.inIsTerminal()) {
      deps.console.err("Reading from the terminal; end with " + std::string(kEndOfInputKeys) +
                       ".\n");
    }
    content = readInputOrDie(deps.console);
  } else {
    usage(deps.console);
    return;
  }

  if (unicode::trimSpace(content).empty()) die("nothing to upload: the input is empty");
  // The progress line counts what the user gave, not the encoded body.
  const std::uint64_t inputSize = content.size();
  content = toUTF8(std::move(content));

  FormFields fields;
  if (!config.APIKey.empty()) fields["api_key"] = config.APIKey;
  fields["title"] = title;
  if (!syntax.empty()) fields["syntax"] = unicode::toLower(syntax);
  if (flags.has("expire")) fields["expire"] = unicode::toUpper(flags.get("expire"));
  fields["exposure"] = exposureOf(flags);
  if (flags.has("burn")) fields["burn"] = "1";
  if (flags.has("folder")) fields["folder"] = flags.get("folder");
  if (flags.has("private") && config.APIKey.empty()) {
    die("--private needs an API key: run qil login first");
  }

  std::string keyFragment;
  std::optional<StreamedEnvelope> envelope;
  std::optional<EnvelopeValue> envelopeValue;
  if (flags.has("encrypt")) {
    // The envelope is a third larger than the content; one past the answer limit could be
    // stored but never fetched back whole.
    const std::size_t most = largestSealable(kAnswerLimit, flags.has("password"));
    if (content.size() > most) {
      die("too large to encrypt: an encrypted paste holds at most %d bytes", most);
    }
    fields["enc_size"] = std::to_string(content.size());
    // Sealed in its own buffer: the plain text is gone from here on.
    auto sealed = encryptInPlace(std::move(content), flags.get("password"));
    if (!sealed) die("%v", sealed.error());
    envelope.emplace(std::move(sealed).value());
    fields["enc"] = envelope->mode();
    keyFragment = envelope->keyFragment();
    envelopeValue.emplace(*envelope);
  } else {
    fields["content"] = std::move(content);
    if (flags.has("password")) fields["password"] = flags.get("password");
  }
  // The body is encoded as it is sent, straight from the content or the sealed bytes.
  FormBody body = envelopeValue ? FormBody(fields, "content", &*envelopeValue) : FormBody(fields);

  std::string base = server(deps.env, config);
  auto answer = [&] {
    // Gone (and its line erased) before anything else is written.
    TransferProgress progress(deps.console, TransferProgress::Direction::Upload);
    progress.setUpload(inputSize, TransferProgress::peerName(base));
    return apiPost(deps.http, base, "/api/paste", body, progress.callback());
  }();
  if (!answer) die("cannot reach %s: %v", base, answer.error());
  // The request body was made from these; drop them before anything else happens.
  FormFields().swap(fields);
  envelope.reset();
  if (answer->status != 200) die("%s", terminalSafe(answer->text));

  std::string link = std::move(answer->text);
  // Printed, copied and maybe opened: anything but a plain link could hide a second line.
  if (!isOneLink(link)) die("unexpected answer from the server");
  if (!keyFragment.empty()) link += "#" + keyFragment;

  deps.console.out(link + "\n");
  if (!flags.has("nocopy") && deps.desktop.copyToClipboard(link)) {
    deps.console.err("(link copied to the clipboard)\n");
  }
  if (flags.has("open")) deps.desktop.openBrowser(link);
}

}  // namespace qil
