// Asio's own compiled code, built once here. With BOOST_ASIO_SEPARATE_COMPILATION (set for every
// target in cmake/dependencies.cmake) the files that include Asio only declare it, instead of
// each compiling it again, which the sanitizer builds pay for most.
#include <boost/asio/impl/src.hpp>
