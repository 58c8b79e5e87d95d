// What a build of the program says about itself: its version, and the public
// key that its updates must be signed with. Both are defined in one
// translation unit of their own and nowhere else, so that the update tests
// can link the same program again as another version trusting a throwaway key.
#pragma once

#include <string_view>

namespace qv {

extern const std::string_view APP_VERSION;
// The base64 of the whole minisign public-key file.
extern const std::string_view UPDATE_PUBKEY;

}  // namespace qv
