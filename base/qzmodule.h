#pragma once
// Modules: components that need one initialisation step at program start,
// in a fixed order, before any work begins. Each module is a static object
// that registers itself in the process-wide module list when constructed;
// the main routine calls qzmodule::InitModules once, before LogInit.
//
// Registration and InitModules run on the main thread before any other
// thread exists; the list is not locked.
#include "base/qzhash.h"
#include "base/vecn.h"

class qzmodule {
 public:
    // Appends this module to the module list.
    qzmodule();
    // Removes this module (and only it) from the module list.
    virtual ~qzmodule();
    qzmodule(const qzmodule&) = delete;
    qzmodule& operator=(const qzmodule&) = delete;

    // The module's start-up step; a negative result means failure.
    virtual int Init() { return 1; }
    // NUL-terminated 8-bit name, for the start-up line.
    virtual const char* Name() = 0;
    // Lower values initialise first.
    virtual int Priority() = 0;

    // The process-wide module list, created empty on first use.
    static vecn<qzmodule*>& GetModuleList();

    // Sorts the module list by ascending priority and initialises every
    // module, logging under the tag "qzmodule" one line
    // "(N modules) (name,priority) ... " and one line "init modules=...done"
    // that carries whatever the modules log; a module whose Init fails gets
    // the error "(module init %s failed)\n" and the next module is started
    // in any case. An empty list logs nothing.
    static void InitModules();
    // The same over a given list (for tools and tests).
    static void InitModules(vecn<qzmodule*>& modules);

    // 1 when the first module's priority is greater, -1 when smaller, 0 when
    // equal.
    static int ComparePriority(qzmodule* const& first, qzmodule* const& second);

    // Logs one message without arguments under the tag "qzmodule".
    static void LogInfo(const qzhashedname& literal);
};
