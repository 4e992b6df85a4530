// coreide140's project writer Projectreadwrite.TXmlWriter as the project-writer patch reads it.
#pragma once

#include <cstddef>

namespace projectwriter {
constexpr wchar_t kModule[] = L"coreide140.bpl";
// procedure TXmlWriter.Write(Node: TNode)
constexpr char kWrite[] = "@Projectreadwrite@TXmlWriter@Write$qqrp10Node@TNode";
constexpr size_t kStreamOffset = 8; // the output stream (a run-time library TStream)
constexpr int kNodeWriterSlot = 1;  // procedure (Self, Node): writes Node with the current stream
} // namespace projectwriter
