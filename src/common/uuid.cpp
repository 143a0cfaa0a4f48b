#include "common/uuid.hpp"

#include <algorithm>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace orvit::uuid {

namespace {
boost::uuids::uuid next() {
  // random_generator reads the OS entropy source; one per thread avoids a lock.
  thread_local boost::uuids::random_generator generator;
  return generator();
}
}  // namespace

std::string v4_hyphenated() { return boost::uuids::to_string(next()); }

std::string v4_simple() {
  std::string text = v4_hyphenated();
  text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
  return text;
}

}  // namespace orvit::uuid
