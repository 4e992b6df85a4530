// The IDE's open modules and its notifiers, on the main thread (delphi/ToolsApi.h, ota::notify), and
// the script commands that drive them (Script.cpp's table lists them):
//   open <file>           a module with a source editor opened; IDE notifiers get code 1
//   edit <file>           an edit in its source editor: its notifiers get Modified, and the compiler's
//                         source of that unit a new version (the file time unchanged)
//   rename <file> <new>   the module renamed: its notifiers get ModuleRenamed
//   close <file>          IDE notifiers get code 2; an open module of that name is destroyed
//   project-switch        IDE notifiers get code 9
//   versions <units>      per unit: the source version the loaded unit was made from, and how many
//                         unit records were made from its source ("Unit1=v2/b3"; v- not loaded)
#pragma once
#include <string>

namespace bds {

class TIde;

// IOTAServices slots 3 and 4 and IOTAModuleServices slot 7, served from here.
int AddIdeNotifier(void* Self, void* Notifier);
void RemoveIdeNotifier(void* Self, int Index);
void FindModule(void* Self, const wchar_t* FileName, void** Result);

bool CmdOpen(TIde& ide, const std::wstring& args);
bool CmdEdit(TIde& ide, const std::wstring& args);
bool CmdRename(TIde& ide, const std::wstring& args);
bool CmdClose(TIde& ide, const std::wstring& args);
bool CmdProjectSwitch(TIde& ide, const std::wstring& args);
bool CmdVersions(TIde& ide, const std::wstring& args);

}  // namespace bds
