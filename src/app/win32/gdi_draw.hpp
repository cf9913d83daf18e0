#pragma once
// The few GDI routines the pairing and countdown windows draw with. Every GDI object lives only
// inside the routine that creates it. Texts never treat "&" as a mnemonic: a phone named "A&B"
// is shown as "A&B".

#include <windows.h>

#include <string_view>

#include "app/window_geometry.hpp"

namespace orvane::app::win32 {

namespace colour {
inline constexpr COLORREF background = 0xF6F8F4;
inline constexpr COLORREF accent = 0x7B8900;
inline constexpr COLORREF strong = 0x4F5900;
inline constexpr COLORREF body = 0x303324;
inline constexpr COLORREF muted = 0x6B6F5F;
inline constexpr COLORREF border = 0xB4B8A8;
inline constexpr COLORREF white = 0xFFFFFF;
inline constexpr COLORREF black = 0x000000;
}  // namespace colour

inline constexpr const wchar_t* malgun_gothic = L"Malgun Gothic";
inline constexpr const wchar_t* segoe_semibold = L"Segoe UI Semibold";
inline constexpr const wchar_t* segoe_symbol = L"Segoe UI Symbol";

void fill_rect(HDC hdc, const PixelRect& rect, COLORREF colour);

// One line centred in `rect`, cut with an ellipsis; `size` is the character height in DIP.
void draw_centered_text(HDC hdc, float s, std::string_view text, const PixelRect& rect, double size, int weight,
                        COLORREF colour, const wchar_t* face);
// The same left-aligned, in Malgun Gothic.
void draw_left_text(HDC hdc, float s, std::string_view text, const PixelRect& rect, double size, int weight,
                    COLORREF colour);
// A rounded button: filled accent with a white label when primary, light with a border otherwise.
void draw_rounded_button(HDC hdc, float s, const PixelRect& rect, bool primary, std::string_view label);

}  // namespace orvane::app::win32
