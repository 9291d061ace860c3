// The test binary's one compiled instance of the header-only Boost.JSON.
#include <boost/json/src.hpp>
