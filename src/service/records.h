#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace qil {

// One element of the list answer.
struct Listed {
  std::string ID;
  std::string URL;
  std::string Title;
  std::string Syntax;
  int64_t Size = 0;
  std::string Exposure;
  std::string Folder;
  int64_t Views = 0;
  std::string Encrypted;  // the raw JSON text of the value as it came ("" when absent)
  std::string Created;

  // True when `encrypted` was a non-empty JSON string.
  bool encryptedIsNonEmptyString() const;
};

struct BuildEntry {
  std::string URL;
  std::string SHA256;
  int64_t Size = 0;
  std::string Signature;  // base64 of the DER signature by the release key; may be absent
};

struct ReleaseInfo {
  std::string Version;
  std::string Page;
  std::map<std::string, BuildEntry> Builds;
};

// The list answer: a JSON array of records; null reads as no records. Keys match regardless of
// letter case, unknown keys are ignored, a wrong JSON type fails the whole answer.
Result<std::vector<Listed>> readListed(std::string_view json);

// The same, handing each record to `each` as it is read instead of keeping them. When the answer
// fails to read, some records may have been handed on before the failure is known.
Status forEachListed(std::string_view json, const std::function<void(const Listed&)>& each);

// A release record from the first JSON value of the text; what follows it is not read.
Result<ReleaseInfo> readReleaseInfo(std::string_view json);

}  // namespace qil
