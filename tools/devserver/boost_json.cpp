// The stand-in's one compiled instance of the header-only Boost.JSON.
#include <boost/json/src.hpp>
