// How a read ended (read_status.h).
#include "viewers/rich_text/read/read_status.h"

namespace orvik::richtext {

// The texts are literals, so the returned view stays valid after the call.
std::string_view describe(ReadStatus status) {
  switch (status) {
    case ReadStatus::ok:
      return "read";
    case ReadStatus::unreadable:
      return "could not be read";
    case ReadStatus::malformed:
      return "is not of its format";
    case ReadStatus::tooLarge:
      return "is too large";
    case ReadStatus::tooDeep:
      return "is nested too deeply";
  }
  // Reached only by a value outside the named statuses, such as one made by a cast.
  return "?";
}

}  // namespace orvik::richtext
