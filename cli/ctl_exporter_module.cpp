#include "ctl_exporter.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// The module's path: beside the tool's own file, at the same place relative
// to it in the build tree and in the installed package.
std::string ExporterModulePath()
{
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return {};
    std::string path(self, static_cast<size_t>(length));
    path.erase(path.rfind('/') + 1);
    return path + XRN_EXPORTER_MODULE_FROM_BINDIR;
}

} // namespace

int CtlRunExporter(CtlSession &session)
{
    const std::string path = ExporterModulePath();
    void *module = path.empty() ? nullptr : ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    using Run = int (*)(CtlSession *);
    Run run = module ? reinterpret_cast<Run>(::dlsym(module, "XrnCtlExporterRun")) : nullptr;
    if (run == nullptr) {
        const char *why = ::dlerror();
        std::fprintf(stderr, "xrn5816ctl: cannot load the exporter %s: %s\n", path.c_str(),
                     why ? why : "the program's own path is unknown");
        return CTL_EXIT_PORT;
    }
    // The module stays loaded until the program ends: its threads may still
    // be winding down when the exporter returns.
    return run(&session);
}
