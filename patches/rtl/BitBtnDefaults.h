// "VCL.TBitBtnDoubleBufferDefault": the declared defaults of TBitBtn's DoubleBuffered (to True)
// and ParentDoubleBuffered (to False), so the form writer stores what the button really uses.
#pragma once

#include "delphi/TypInfo.h"
#include "engine/PatchFind.h"

namespace BitBtnDefaultsFix {

struct TDefaultTargets {
    typinfo::TPropInfoHead* DoubleBuffered = nullptr;       // the class's own record
    typinfo::TPropInfoHead* ParentDoubleBuffered = nullptr; // its own record, or nil (left alone)
};

// Reads only: the two records of ButtonClass's own property table. A DoubleBuffered record that
// the class only inherits is refused: it is shared with sibling classes, whose stored True values
// the form writer would drop once the default changed. An inherited ParentDoubleBuffered is left
// alone for the same reason.
bool FindDefaults(TFindContext& Ctx, const void* ButtonClass, TDefaultTargets& T);

void Install();
void Initialize();
void Finalize();
const TPatchFinder* Finders(std::size_t& Count);

} // namespace BitBtnDefaultsFix
