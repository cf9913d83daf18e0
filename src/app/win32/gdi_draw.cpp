#include "app/win32/gdi_draw.hpp"

#include <memory>
#include <string>
#include <type_traits>

#include "app/win32/window_support.hpp"

namespace orvane::app::win32 {

namespace {

struct GdiDeleter {
  void operator()(HGDIOBJ object) const {
    if (object != nullptr) DeleteObject(object);
  }
};
using GdiObject = std::unique_ptr<std::remove_pointer_t<HGDIOBJ>, GdiDeleter>;

// Selects an object into the DC and puts the previous one back.
class Selected {
 public:
  Selected(HDC hdc, HGDIOBJ object) : hdc_(hdc), previous_(object != nullptr ? SelectObject(hdc, object) : nullptr) {}
  ~Selected() {
    if (previous_ != nullptr) SelectObject(hdc_, previous_);
  }
  Selected(const Selected&) = delete;
  Selected& operator=(const Selected&) = delete;

 private:
  HDC hdc_;
  HGDIOBJ previous_;
};

void draw_text(HDC hdc, float s, std::string_view text, const PixelRect& rect, double size, int weight,
               COLORREF colour, const wchar_t* face, UINT format) {
  GdiObject font(CreateFontW(-dip(size, s), 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, 0, face));
  Selected selected(hdc, font.get());
  SetTextColor(hdc, colour);
  std::wstring wide = widen(text);
  RECT r = to_rect(rect);
  DrawTextW(hdc, wide.c_str(), static_cast<int>(wide.size()), &r, format | DT_NOPREFIX);
}

}  // namespace

void fill_rect(HDC hdc, const PixelRect& rect, COLORREF colour) {
  GdiObject brush(CreateSolidBrush(colour));
  RECT r = to_rect(rect);
  FillRect(hdc, &r, static_cast<HBRUSH>(brush.get()));
}

void draw_centered_text(HDC hdc, float s, std::string_view text, const PixelRect& rect, double size, int weight,
                        COLORREF colour, const wchar_t* face) {
  draw_text(hdc, s, text, rect, size, weight, colour, face, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
}

void draw_left_text(HDC hdc, float s, std::string_view text, const PixelRect& rect, double size, int weight,
                    COLORREF colour) {
  draw_text(hdc, s, text, rect, size, weight, colour, malgun_gothic, DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
}

void draw_rounded_button(HDC hdc, float s, const PixelRect& rect, bool primary, std::string_view label) {
  {
    GdiObject brush(CreateSolidBrush(primary ? colour::accent : colour::background));
    GdiObject pen(CreatePen(PS_SOLID, dip(2, s), primary ? colour::accent : colour::border));
    Selected selected_brush(hdc, brush.get());
    Selected selected_pen(hdc, pen.get());
    const int corner = dip(28, s);
    RoundRect(hdc, rect.left, rect.top, rect.right, rect.bottom, corner, corner);
  }
  draw_centered_text(hdc, s, label, rect, 20, 700, primary ? colour::white : colour::strong, malgun_gothic);
}

}  // namespace orvane::app::win32
