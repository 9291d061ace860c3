#include "service/records.h"

namespace qil {

// Placeholders until the record readers land.
bool Listed::encryptedIsNonEmptyString() const { return false; }
Result<std::vector<Listed>> readListed(std::string_view) { return Error{"not built yet"}; }
Result<ReleaseInfo> readReleaseInfo(std::string_view) { return Error{"not built yet"}; }

}  // namespace qil
