// The form designer's side of a designed form: the designer interface a form receives
// (TCustomForm.SetDesigner) and designide140's design surface, the class every VCL form designer
// derives from. Fixed once here for the plug-in and the stand-ins.
//
// Given by the host: the message filter at byte offset 36 of the designer interface's method
// table (IsDesignMsg, register: the interface, Sender, var Message; Boolean result: the message is
// the designer's), TDesignSurface's instance size 64 with the guideline object at 0x0C and the drag
// state at 0x38, and the guideline object's virtual method at 0x18 (register: Self, 0, 4, then
// True and 0 on the stack) that hides the guidelines. Chosen here: the name of SetDesigner's
// parameter type in its mangled name, and the surface's other fields.
#pragma once

#include <cstddef>
#include <cstdint>

namespace designer {

constexpr char kSetDesigner[] = "@Forms@TCustomForm@SetDesigner$qqrx19Forms@IDesignerHook";
constexpr int kIsDesignMsg = 36; // IDesignerHook: QueryInterface, AddRef, Release, 6 more, IsDesignMsg
constexpr int kHideGuidelines = 0x18;

// TDesignSurface (designide140): the layout the plug-in mirrors.
struct TDesignSurfaceRec {
    const void* ClassRef;
    void* Root;            // 0x04 the designed form
    uint32_t Reserved0;    // 0x08
    void* Guidelines;      // 0x0C the object drawing the snap lines while a control is dragged
    uint32_t Reserved1[10]; // 0x10
    int32_t DragState;     // 0x38 0: no drag
    uint32_t Reserved2;    // 0x3C
};
static_assert(sizeof(TDesignSurfaceRec) == 64);
static_assert(offsetof(TDesignSurfaceRec, Guidelines) == 0x0C && offsetof(TDesignSurfaceRec, DragState) == 0x38);
constexpr char kSurfaceClassName[] = "TDesignSurface";

} // namespace designer
