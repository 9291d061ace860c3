#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "service/transport.h"

namespace qil {

// Named form values; a std::map keeps them sorted by name in byte order, as they are sent.
using FormFields = std::map<std::string, std::string>;

// name=value pairs joined by "&"; letters, digits and "-_.~" kept, space as "+", else %XX.
std::string formEncode(const FormFields& fields);

// The length of the text once form-encoded.
std::uint64_t formEncodedSize(std::string_view text);

// A form value made in pieces while the body is sent, so a large one (an envelope) is never held
// whole. The pieces are the raw value; the body encodes them on the way out.
class FormValueSource {
 public:
  virtual ~FormValueSource() = default;
  // The whole value's length once form-encoded.
  virtual std::uint64_t encodedSize() const = 0;
  // The next piece, valid until the next call; empty once the value is complete.
  virtual std::string_view next() = 0;
  // Back to the first piece.
  virtual void rewind() = 0;
};

// The form as a request body, encoded straight into the transport's buffer as it is sent: the
// bytes are exactly formEncode's, and the encoded text never exists whole. The fields (and the
// streamed value) must outlive it.
class FormBody : public BodySource {
 public:
  // `streamed`, when given, is the value of the field `streamedName`, which takes its place among
  // the fields by name; `fields` must not hold that name too.
  explicit FormBody(const FormFields& fields, std::string_view streamedName = {},
                    FormValueSource* streamed = nullptr);

  // Whether the form has a field of this name.
  bool contains(std::string_view name) const;

  std::uint64_t size() const override { return size_; }
  std::size_t read(char* out, std::size_t room) override;
  void rewind() override;

 private:
  struct Entry {
    std::string_view name;
    std::string_view value;
    FormValueSource* source = nullptr;  // set: the value comes from here instead
  };
  // The step of an entry the body is at.
  enum class Step { Separator, Name, Equals, Value, Done };

  // Moves to the next piece of text; false at the end of the body.
  bool nextPiece();

  std::vector<Entry> entries_;
  std::uint64_t size_ = 0;
  std::size_t entry_ = 0;
  Step step_ = Step::Separator;
  std::string_view piece_;  // what is left of the current piece
  bool literal_ = false;    // the piece goes out as it is ("&", "=")
  char carry_[3] = {};      // an escape the last read had no room left for
  std::size_t carryAt_ = 0, carryEnd_ = 0;
};

}  // namespace qil
