// delphicoreide140's class completion and form updater routines the patches bind by name (the
// mangled names of the non-exported ones are chosen here).
#pragma once

#include <cstdint>

namespace classcompletion {

constexpr wchar_t kModule[] = L"delphicoreide140.bpl";
constexpr char kGetMethods[] = "@Pasmgr@TPascalFormUpdater@GetMethods$qqrp16Classes@TStrings";
constexpr char kMethodExists[] = "@Pasmgr@TPascalFormUpdater@MethodExists$qqrx20System@UnicodeString";

} // namespace classcompletion

namespace classcompletion {
constexpr char kEnsureSection[] = "@Pasmgr@TPascalCodeUpdater@EnsureSection$qqrp19Pasmgr@TClassSymbol16Updaters@TAccessi";
} // namespace classcompletion

namespace classcompletion {
constexpr char kParseMethodOrAlias[] = "@Pasmgr@TPascalClassManager@ParseMethodOrAlias$qqrp17Pasparser@TPasParser";
constexpr char kClassSymbolByPosition[] = "@Pasmgr@TPascalClassCompleter@ClassSymbolByPosition$qqrp19Pasmgr@TClassSymbol";
// The class completer's symbol records: the low 4 bits of the first byte are the member's kind.
constexpr uint8_t kSymbolKindMask = 0x0F, kClassOperator = 8;
// Token kinds of the Pascal parser: an identifier, and the keyword "in".
constexpr uint8_t kTokenIdentifier = 2, kTokenIn = 0x8A;
} // namespace classcompletion
