// The "net" error category of page texts: HTTP statuses (positive) and the framework's network
// error numbers (negative, -2 when a request ended with neither). message() is the value in
// decimal.
#pragma once

#include <boost/system/error_code.hpp>

const boost::system::error_category& net_category();
