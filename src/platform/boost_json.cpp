// Boost.JSON is used header-only (the Windows build has no compiled Boost); this is its one
// compiled instance.
#include <boost/json/src.hpp>
