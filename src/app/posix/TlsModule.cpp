// The TLS module through dlopen(3), loaded the first time TLS is needed.
#include "app/TlsModule.h"

#include "app/BuildStamp.h"
#include "app/ModuleFile.h"
#include "app/Ui.h"
#include "net/TlsChannel.h"
#include "platform/FileIo.h"
#include "platform/ProgramFolder.h"

#include <dlfcn.h>
#include <string>
#include <vector>

namespace quillo {

namespace {

using TTlsEntry = const TTlsProvider* (*)(const char* BuildStamp);

const TTlsProvider* LoadTlsModule(std::string& Why) {
    // The first folder that has the module; when none has, the program's own, so the reason
    // names the place it is looked for first.
    const std::vector<std::string> folders = GuiModuleFolders();
    if (folders.empty()) {
        Why = "TLS is not available: the program's folder cannot be told (/proc/self/exe "
              "cannot be read), and the TLS module is loaded from nowhere else";
        return nullptr;
    }
    std::string path = JoinPath(folders.front(), TlsModuleName);
    for (const std::string& folder : folders) {
        TFileInfo info;
        if (PathInfoOf(JoinPath(folder, TlsModuleName), info)) {
            path = JoinPath(folder, TlsModuleName);
            break;
        }
    }
    // A missing module is for dlopen to report; a damaged one would kill the program.
    TFileInfo found;
    if (std::string damage; PathInfoOf(path, found) && !ModuleFileWhole(path, damage)) {
        Why = "TLS is not available: the TLS module " + path + " is damaged: " + damage;
        return nullptr;
    }
    // RTLD_LOCAL: OpenSSL's names stay out of the program's own lookups. The module stays
    // loaded until the process ends.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* error = ::dlerror();
        Why = "TLS is not available: no TLS module (" + std::string(error ? error : path) + ")";
        return nullptr;
    }
    const auto entry = reinterpret_cast<TTlsEntry>(::dlsym(handle, TlsProviderSymbol));
    const TTlsProvider* provider = entry ? entry(BuildStamp) : nullptr;
    if (!provider)
        Why = "TLS is not available: the TLS module " + path +
              (entry ? " is from another build of quillo" : " is not quillo's");
    return provider;
}

} // namespace

void UseTlsModule() {
    SetTlsProviderSource(&LoadTlsModule);
}

} // namespace quillo
