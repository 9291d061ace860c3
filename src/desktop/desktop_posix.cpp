#include "desktop/desktop.h"

#include <sys/stat.h>

namespace qil {
namespace {

// Placeholder until the desktop hooks land: only the input test is real.
class PosixDesktop : public Desktop {
 public:
  bool stdinIsPipe() override {
    struct stat st {};
    if (::fstat(0, &st) != 0) return false;
    return !S_ISCHR(st.st_mode);
  }
  bool copyToClipboard(std::string_view) override { return false; }
  void openBrowser(std::string_view) override {}
};

}  // namespace

std::unique_ptr<Desktop> makeDesktop(const Environment&) { return std::make_unique<PosixDesktop>(); }

}  // namespace qil
