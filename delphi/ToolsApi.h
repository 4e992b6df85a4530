// Host interfaces and the Open Tools API declarations the plug-in uses.
//
// A host interface pointer points at a cell holding the address of its method table. Slots 0..2
// are IInterface (stdcall: QueryInterface(Self, IID, out Obj): HResult, AddRef(Self),
// Release(Self)); the interface's own methods follow in declaration order and use the register
// convention with the interface pointer as Self (EAX), unless declared stdcall/safecall.
//
// Calling a host interface:
//   IntfQuery(Services, IID_IOTAAboutBoxServices, &Svc)   // counted reference, or false
//   IntfCall<int(void*, const wchar_t*)>(Svc, 3, Svc, Text)  // slot 3, register convention
//   IntfRelease(Svc)
//
// Implementing one in C++: derive from TIntfObject, give each interface a TIntfFace whose table
// holds the three IInterface entries (IntfStdEntries) followed by RegisterEntry<&Fn>() of
// static functions taking the face pointer as Self (TIntfObject::FromFace<T>(Self) gets back the
// object), and answer QueryFace. Reference counting is the object's (starting at 0, like the
// host's TInterfacedObject); the last Release deletes it.
//
// Choices fixed here (the host's interface layouts where our Parts need them):
//   - IOTAAboutBoxServices: slot 3 AddPluginInfo, slot 4 RemovePluginInfo (below).
//   - Notifiers, modules and editors for the edit tracking of code insight (ota::notify below).
#pragma once

#include "delphi/ClassTable.h" // TGUID
#include "delphi/HostCall.h"

#include <windows.h>

#include <cstdint>

// {00000000-0000-0000-C000-000000000046}
constexpr TGUID IID_IInterface = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {62A2F7FD-16F1-45B9-9417-A2D293D07A22}
constexpr TGUID IID_IOTAAboutBoxServices = {0x62A2F7FD, 0x16F1, 0x45B9, {0x94, 0x17, 0xA2, 0xD2, 0x93, 0xD0, 0x7A, 0x22}};

constexpr long HR_S_OK = 0;
constexpr long HR_E_NOINTERFACE = long(0x80004002);

// ---- Calling host interfaces --------------------------------------------------------------------

inline void* IntfSlot(const void* Intf, int Slot) { return (*static_cast<void* const* const*>(Intf))[Slot]; }
inline uint32_t IntfAddRef(void* Intf) { return HostStdcall<uint32_t(void*)>(IntfSlot(Intf, 1), Intf); }
inline uint32_t IntfRelease(void* Intf) { return HostStdcall<uint32_t(void*)>(IntfSlot(Intf, 2), Intf); }
// QueryInterface; on success *Out holds a counted reference.
inline bool IntfQuery(void* Intf, const TGUID& IID, void** Out)
{
    *Out = nullptr;
    if (!Intf) return false;
    long hr = HostStdcall<long(void*, const TGUID*, void**)>(IntfSlot(Intf, 0), Intf, &IID, Out);
    return hr == HR_S_OK && *Out;
}
// A register-convention method in slot Slot; Sig includes Self (pass the interface pointer).
template <typename Sig, typename... Actual>
inline auto IntfCall(void* Intf, int Slot, Actual&&... A)
{
    return HostCall<Sig>(IntfSlot(Intf, Slot), std::forward<Actual>(A)...);
}

// Mind: a host exception unwinding through runs no destructor; release explicitly in a
// HostTryFinally where the frame calls host code that may raise.
class IntfRef {
public:
    IntfRef() = default;
    explicit IntfRef(void* Adopted) : P_(Adopted) {}
    IntfRef(const IntfRef& O) : P_(O.P_) { if (P_) IntfAddRef(P_); }
    IntfRef(IntfRef&& O) noexcept : P_(O.P_) { O.P_ = nullptr; }
    IntfRef& operator=(IntfRef O) noexcept { std::swap(P_, O.P_); return *this; }
    ~IntfRef() { if (P_) IntfRelease(P_); }
    void* Get() const { return P_; }
    void** Out() { Reset(); return &P_; }
    void Reset() { if (P_) IntfRelease(P_); P_ = nullptr; }
    explicit operator bool() const { return P_ != nullptr; }
    bool Query(void* From, const TGUID& IID) { Reset(); return IntfQuery(From, IID, &P_); }

private:
    void* P_ = nullptr;
};

// ---- Implementing host interfaces ---------------------------------------------------------------

class TIntfObject;

// One interface of a C++ object as the host sees it: the method-table pointer, then our owner.
struct TIntfFace {
    const void* const* Table;
    TIntfObject* Owner;
};

class TIntfObject {
public:
    TIntfObject() = default;
    TIntfObject(const TIntfObject&) = delete;
    TIntfObject& operator=(const TIntfObject&) = delete;
    virtual ~TIntfObject() = default;

    uint32_t AddRef() { return uint32_t(InterlockedIncrement(&RefCount_)); }
    uint32_t Release()
    {
        LONG n = InterlockedDecrement(&RefCount_);
        if (n == 0) delete this;
        return uint32_t(n);
    }
    long RefCount() const { return RefCount_; }
    // The face answering IID (with IInterface answered by the first face), or nil.
    virtual TIntfFace* QueryFace(const TGUID& IID) = 0;

    template <typename T>
    static T* FromFace(void* Self) { return static_cast<T*>(static_cast<TIntfFace*>(Self)->Owner); }

    // The three IInterface entries every face table starts with.
    static long __stdcall QueryInterfaceEntry(void* Self, const TGUID* IID, void** Obj);
    static uint32_t __stdcall AddRefEntry(void* Self);
    static uint32_t __stdcall ReleaseEntry(void* Self);

private:
    volatile LONG RefCount_ = 0;
};

#define BREVANTO_INTF_STD_ENTRIES                                                     \
    reinterpret_cast<const void*>(&TIntfObject::QueryInterfaceEntry),                 \
        reinterpret_cast<const void*>(&TIntfObject::AddRefEntry),                     \
        reinterpret_cast<const void*>(&TIntfObject::ReleaseEntry)

// ---- Open Tools API -----------------------------------------------------------------------------

// IOTAAboutBoxServices (IID_IOTAAboutBoxServices), derived from IInterface.
//  slot 3: function AddPluginInfo(const Title, Description: string; Image: HBITMAP;
//            IsUnRegistered: Boolean; const LicenseStatus, SKUName: string): Integer
//          register: Self EAX, Title EDX, Description ECX; Image, IsUnRegistered, LicenseStatus,
//          SKUName pushed left to right; callee pops 16 bytes.
//  slot 4: procedure RemovePluginInfo(Index: Integer)   register: Self EAX, Index EDX.
namespace ota {
constexpr int AboutBox_AddPluginInfo = 3;
constexpr int AboutBox_RemovePluginInfo = 4;
using AddPluginInfoSig = int(void* Self, const wchar_t* Title, const wchar_t* Description, HBITMAP Image,
                             bool IsUnRegistered, const wchar_t* LicenseStatus, const wchar_t* SKUName);
using RemovePluginInfoSig = void(void* Self, int Index);
static_assert(HostStackBytes<AddPluginInfoSig> == 16);

inline int AddPluginInfo(void* AboutBox, const wchar_t* Title, const wchar_t* Description, HBITMAP Image,
                         bool IsUnRegistered, const wchar_t* LicenseStatus, const wchar_t* SKUName)
{
    return IntfCall<AddPluginInfoSig>(AboutBox, AboutBox_AddPluginInfo, AboutBox, Title, Description, Image,
                                      IsUnRegistered, LicenseStatus, SKUName);
}
inline void RemovePluginInfo(void* AboutBox, int Index)
{
    IntfCall<RemovePluginInfoSig>(AboutBox, AboutBox_RemovePluginInfo, AboutBox, Index);
}
} // namespace ota

// The open modules and their edit buffers, as the directory cache reads them (IOTAModuleServices
// {55A5E848-...} is helpinsighthost::IID_IOTAModuleServices; slot 6 there is the current module).
// Interface and string results come through a hidden var parameter after the declared ones.
//   IOTAModuleServices slot 3: function ModuleCount: Integer                      EAX Self
//                      slot 4: function GetModule(Index): IOTAModule              EAX, EDX, ECX @Result
//   IOTAModule         slot 6: function GetFileName: string                       EAX, EDX @Result
//                      slot 7: function GetModuleFileCount: Integer               EAX
//                      slot 8: function GetModuleFileEditor(Index): IOTAEditor    EAX, EDX, ECX @Result
//   IOTAEditor         slot 6: function GetFileName: string                       EAX, EDX @Result
//   IOTAEditBuffer {748FB436-59B9-495D-8AC8-807CF6622967}, asked of an editor:
//                      slot 7: function GetCurrentDate: TDateTime (local time)    EAX; result in ST(0)
namespace ota {
constexpr int ModuleServices_ModuleCount = 3;
constexpr int ModuleServices_GetModule = 4;
constexpr int Module_GetFileName = 6;
constexpr int Module_GetModuleFileCount = 7;
constexpr int Module_GetModuleFileEditor = 8;
constexpr int Editor_GetFileName = 6;
constexpr int EditBuffer_GetCurrentDate = 7;
constexpr TGUID IID_IOTAEditBuffer = {0x748FB436, 0x59B9, 0x495D, {0x8A, 0xC8, 0x80, 0x7C, 0xF6, 0x62, 0x29, 0x67}};
} // namespace ota

// Toolsapi.BorlandIDEServices: the IInterface whose QueryInterface answers the service IIDs.
// The plug-in stores what INITWIZARD0001 receives (without an extra reference: the IDE keeps it
// alive while the plug-in is loaded).
extern void* BorlandIDEServices;

// Expert entry: INITWIZARD0001(BorlandIDEServices: IInterface; RegisterProc: Pointer;
//   var Terminate: procedure): Boolean; stdcall.
using TWizardTerminateProc = void (*)(); // parameterless procedure, called at shutdown
using TWizardInitProc = bool(__stdcall*)(void* Services, void* RegisterProc, TWizardTerminateProc* Terminate);

// ---- Notifiers, modules and editors ---------------------------------------------------------------
// Choices fixed here (the IDE's layouts as the edit tracking of code insight uses them; every method
// register convention, Self in EAX):
//   IOTANotifier: 3 AfterSave, 4 BeforeSave, 5 Destroyed, 6 Modified (Self only).
//   IOTAIDENotifier (derived from it): 7 FileNotification(Code: Byte EDX; const FileName: string ECX;
//     var Cancel: Boolean pushed; ret 4), 8 BeforeCompile(Project EDX; var Cancel ECX),
//     9 AfterCompile(Succeeded: Boolean EDX).
//   IOTAModuleNotifier (derived from IOTANotifier): 7 CheckOverwrite: Boolean, 8 ModuleRenamed(const
//     NewName: string EDX). Its IID is our choice: {57470632-ADD1-41AC-86F7-5CAE4C8D18D1}.
//   IOTAServices: 3 AddNotifier(Notifier EDX): Integer, 4 RemoveNotifier(Index EDX).
//   IOTAModuleServices: 7 FindModule(const FileName: string EDX; var Result: IOTAModule ECX).
//   IOTAModule: 3 AddNotifier(Notifier EDX): Integer, 4 RemoveNotifier(Index EDX), 5 GetFileName(var
//     Result: string EDX), 11 GetModuleFileCount: Integer, 12 GetModuleFileEditor(Index EDX; var
//     Result: IOTAEditor ECX).
//   IOTAEditor: 3 GetFileName(var Result: string EDX). A source editor answers IID_IOTASourceEditor,
//     our choice: {4360DD19-936B-484A-B592-503BFC417AA6}.
// {F17A7BCE-E07D-11D1-AB0B-00C04FB16FB3}, {F17A7BCF-E07D-11D1-AB0B-00C04FB16FB3}
constexpr TGUID IID_IOTANotifier = {0xF17A7BCE, 0xE07D, 0x11D1, {0xAB, 0x0B, 0x00, 0xC0, 0x4F, 0xB1, 0x6F, 0xB3}};
constexpr TGUID IID_IOTAIDENotifier = {0xF17A7BCF, 0xE07D, 0x11D1, {0xAB, 0x0B, 0x00, 0xC0, 0x4F, 0xB1, 0x6F, 0xB3}};
constexpr TGUID IID_IOTAModuleNotifier = {0x57470632, 0xADD1, 0x41AC, {0x86, 0xF7, 0x5C, 0xAE, 0x4C, 0x8D, 0x18, 0xD1}};
constexpr TGUID IID_IOTASourceEditor = {0x4360DD19, 0x936B, 0x484A, {0xB5, 0x92, 0x50, 0x3B, 0xFC, 0x41, 0x7A, 0xA6}};
namespace ota::notify {
constexpr int Notifier_AfterSave = 3, Notifier_BeforeSave = 4, Notifier_Destroyed = 5, Notifier_Modified = 6;
constexpr int IdeNotifier_FileNotification = 7, IdeNotifier_BeforeCompile = 8, IdeNotifier_AfterCompile = 9;
constexpr int ModuleNotifier_CheckOverwrite = 7, ModuleNotifier_ModuleRenamed = 8;
constexpr int Services_AddNotifier = 3, Services_RemoveNotifier = 4;
constexpr int ModuleServices_FindModule = 7;
constexpr int Module_AddNotifier = 3, Module_RemoveNotifier = 4, Module_GetFileName = 5;
constexpr int Module_GetModuleFileCount = 11, Module_GetModuleFileEditor = 12;
constexpr int Editor_GetFileName = 3;

// File notification codes.
constexpr uint8_t FileOpened = 1, FileClosing = 2, ActiveProjectChanged = 9;

using FileNotificationSig = void(void* Self, uint8_t Code, const wchar_t* FileName, bool* Cancel);
using BeforeCompileSig = void(void* Self, void* Project, bool* Cancel);
using AfterCompileSig = void(void* Self, bool Succeeded);
using ModuleRenamedSig = void(void* Self, const wchar_t* NewName);
using CheckOverwriteSig = bool(void* Self);
using NotifierEventSig = void(void* Self);
using AddNotifierSig = int(void* Self, void* Notifier);
using RemoveNotifierSig = void(void* Self, int Index);
using FindModuleSig = void(void* Self, const wchar_t* FileName, void** Result);
using StringResultSig = void(void* Self, wchar_t** Result);
using FileCountSig = int(void* Self);
using FileEditorSig = void(void* Self, int Index, void** Result);
static_assert(HostStackBytes<FileNotificationSig> == 4);
}  // namespace ota::notify
