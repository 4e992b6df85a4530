// delphicoreide140's class completion and form updater routines the patches bind by name (the
// mangled names of the non-exported ones are chosen here).
#pragma once

namespace classcompletion {

constexpr wchar_t kModule[] = L"delphicoreide140.bpl";
constexpr char kGetMethods[] = "@Pasmgr@TPascalFormUpdater@GetMethods$qqrp16Classes@TStrings";
constexpr char kMethodExists[] = "@Pasmgr@TPascalFormUpdater@MethodExists$qqrx20System@UnicodeString";

} // namespace classcompletion

namespace classcompletion {
constexpr char kEnsureSection[] = "@Pasmgr@TPascalCodeUpdater@EnsureSection$qqrp19Pasmgr@TClassSymbol16Updaters@TAccessi";
} // namespace classcompletion
