// TTimer of vcl140.bpl (ExtCtrls) as the plug-in uses it: the class reference and the methods by
// their mangled export names (chosen here), all register convention. The constructor takes EAX
// class, DL allocate, ECX owner; SetOnTimer takes its method pointer on the stack.
#pragma once

namespace vcltimer {
constexpr char ClassRef[] = "@Extctrls@TTimer@";
constexpr char Create[] = "@Extctrls@TTimer@$bctr$qqrp18Classes@TComponent";
constexpr char Destroy[] = "@Extctrls@TTimer@$bdtr$qqrv";
constexpr char SetEnabled[] = "@Extctrls@TTimer@SetEnabled$qqro";
constexpr char SetInterval[] = "@Extctrls@TTimer@SetInterval$qqrui";
constexpr char SetOnTimer[] = "@Extctrls@TTimer@SetOnTimer$qqrynpqqrp14System@TObject$v";
} // namespace vcltimer
