#pragma once
// An event of the menu-bar icon, as the handler gets it: only the kind, the
// button, the button state and the pointer position (physical screen pixels)
// are used.
namespace ledgerlark::platform::shell {

enum class TrayEventKind { click, double_click, enter, move, leave };
enum class MouseButton { left, right, middle };
enum class ButtonState { up, down };

struct TrayEvent {
    TrayEventKind kind = TrayEventKind::click;
    MouseButton button = MouseButton::left;
    ButtonState state = ButtonState::up;
    double x = 0;
    double y = 0;
};

}  // namespace ledgerlark::platform::shell
