#pragma once
// Which addresses a view may load and which link clicks go to the desktop's
// default handler. Pure, so the rules are tested without a web view.
#include <string_view>

namespace ledgerlark::platform::shell {

// True for the local pages (the server's origin, its blob: addresses) and the
// empty document a view starts with.
bool is_local_address(std::string_view uri, std::string_view origin);

struct LinkClick {
    bool is_link = false;          // a click on a link, not a script or form
    unsigned button = 0;           // 1 = primary
    bool alt = false;
    bool meta = false;             // command / super
    bool ctrl_or_shift = false;
    bool new_window = false;       // target "_blank"
};

// The link rule of the pages, applied again on the native side for a click the
// page did not handle: a primary-button link click without alt or meta, in a new
// window or with ctrl or shift held, to an address the opener's scope allows.
bool hand_to_system(const LinkClick& click, std::string_view uri);

}  // namespace ledgerlark::platform::shell
