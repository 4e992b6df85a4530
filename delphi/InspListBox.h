// vclide140.bpl's object inspector list box (Ideinsplistbox.TInspListBox, a TCustomListBox): the
// exports the plug-in binds by name. The first five are the host's; the mangled names of
// ShowControls and EditFocus are chosen here (both parameterless methods).
#pragma once

namespace inspector {

constexpr wchar_t kModule[] = L"vclide140.bpl";
constexpr char kClass[] = "@Ideinsplistbox@TInspListBox@";
constexpr char kAfterReset[] = "@Ideinsplistbox@TInspListBox@AfterReset$qqrv";
constexpr char kSelectItem[] = "@Ideinsplistbox@TInspListBox@SelectItem$qqri";
constexpr char kWMLButtonDown[] = "@Ideinsplistbox@TInspListBox@WMLButtonDown$qqrr17Messages@TWMMouse";
constexpr char kBeforeVScroll[] = "@Ideinsplistbox@TInspListBox@BeforeVScroll$qqrv";
constexpr char kShowControls[] = "@Ideinsplistbox@TInspListBox@ShowControls$qqrv";
constexpr char kEditFocus[] = "@Ideinsplistbox@TInspListBox@EditFocus$qqrv";

} // namespace inspector
