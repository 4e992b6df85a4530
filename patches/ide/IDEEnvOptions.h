// The IDE's environment options: the option components owned by the object in the coreide140
// variable Envoptions.EnvironmentOptions. The variable's address is kept; the object is read at
// every call (the IDE may make it anew).
#pragma once

#include "engine/PatchFind.h"

namespace IDEEnvOptions {

struct TEnvOptionTargets {
    void** OptionsVar;    // Envoptions.EnvironmentOptions
    void* FindComponent;  // TComponent.FindComponent
    void* GetValue;       // TPropField.GetValue
    void* VarToBool;
    void* VarClear;
};

// Reads only; missing anchors are noted on Ctx.
bool FindEnvOptionTargets(TFindContext& Ctx, TEnvOptionTargets& T);
// Takes the targets for the calls below (an installer, once its find phase passed).
void Use(const TEnvOptionTargets& T);

// The option component of that name, nil when there is none (or no options object).
void* FindEnvOption(const wchar_t* Name);
// The same; raises "Brevanto: IDE EnvironmentOption \"<Name>\" not found" when there is none.
void* GetEnvOption(const wchar_t* Name);
// Whether the component is a TPropField (or derives from one).
bool IsPropField(const void* Component);
// A TPropField's value converted with the run-time library's VarToBool.
bool PropFieldBool(void* Field);
// GetEnvOption(Name)'s value as a Boolean; raises the not-found message also for an option that
// is not a TPropField.
bool GetEnvOptionBool(const wchar_t* Name);

} // namespace IDEEnvOptions
