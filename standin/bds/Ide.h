// The stand-in IDE's life: start-up (its own modules, the "Known IDE Packages", the "Experts",
// the design packages) and shutdown (terminate procedures, unloading in reverse order), each step
// in the transcript.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "standin/bds/IdeRegistry.h"

namespace bds {

struct TPersonality {
    const wchar_t* Name;
    std::vector<const wchar_t*> Modules;  // file names that belong to this personality
};
const std::vector<TPersonality>& Personalities();

class TIde {
public:
    TIde(std::wstring binDir, TIdeSettings settings, std::vector<std::wstring> personalities);

    void LoadCoreModules();
    void LoadPackages();
    // The IDE starts its editor kernel after its packages and before its experts: coreide140's
    // Edprocs.InitEditorKernel, when that module is loaded.
    void InitializeEditor();
    // Then it makes its main form (coreide140's TAppBuilder, Application.MainForm), before the experts.
    void CreateMainForm();
    void LoadExperts();
    // After the experts: "Known Packages", then "Known Packages\<P>" and "Known IDE Packages\<P>"
    // of each selected personality P, through delphicoreide140's LoadDesignPackage. AfterEach runs
    // before the first and after each package the loader was asked for.
    void LoadDesignPackages(const std::function<void()>& afterEach);
    void Shutdown();

    const std::wstring& BinDir() const { return binDir_; }

private:
    struct TLoaded {
        std::wstring Name;  // what the transcript calls it
        std::wstring Path;
        void* Module = nullptr;
        void (*Finalize)() = nullptr;
        void (*Terminate)() = nullptr;  // experts: the terminate procedure handed back
        void* Package = nullptr;        // IDE packages: coreide140's TDesignPackage
    };

    bool LoadIdePackage(const std::wstring& name, const std::wstring& path, TLoaded& out);

    bool LoadPackage(const std::wstring& kind, const std::wstring& name, const std::wstring& path,
                     TLoaded& out);
    void Unload(const std::wstring& kind, std::vector<TLoaded>& list);
    void SetIdeServicesVariable(void* value);
    std::wstring Resolve(const std::wstring& file) const;
    const wchar_t* PersonalityOf(const std::wstring& path) const;
    bool Selected(const wchar_t* personality) const;
    bool Disabled(const std::wstring& path) const;

    std::wstring binDir_;
    TIdeSettings settings_;
    std::vector<std::wstring> personalities_;
    std::vector<TLoaded> core_, packages_, experts_, designPackages_;
    void** ideServices_ = nullptr;  // designide140's Toolsapi.BorlandIDEServices
};

std::wstring FileNameOf(const std::wstring& path);

}  // namespace bds
