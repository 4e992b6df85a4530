// Script commands around the IDE's compiler lock and the parser's lock (Script.cpp's table lists them):
//   lockdir     the background compile holds the compiler lock and changes the current directory
//               while the main thread waits for the lock: "lockdir: main thread in its own
//               directory" or "... in the holder's directory"
//   parserlock  TParseThread.Lock on the main thread while the parser holds its lock and hands the
//               main thread 3 calls: "parserlock: <n> time-outs, <m> calls served"
#pragma once
#include <string>

namespace bds {

class TIde;

bool CmdLockDir(TIde& ide, const std::wstring& args);
bool CmdParserLock(TIde& ide, const std::wstring& args);

}  // namespace bds
