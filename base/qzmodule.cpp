#include "base/qzmodule.h"

#include "base/qzlog.h"

namespace {

const qzhashedname kModuleTag("qzmodule");

}  // namespace

qzmodule::qzmodule()
{
    GetModuleList().Push(this);
}

qzmodule::~qzmodule()
{
    // Only this module leaves the list, so that a module destroyed early
    // does not unregister the others.
    vecn<qzmodule*>& list = GetModuleList();
    for (uint64_t i = 0; i < list.Count(); ++i) {
        if (list[i] == this) {
            list.RemoveAt(i);
            break;
        }
    }
}

vecn<qzmodule*>& qzmodule::GetModuleList()
{
    // Built on first use, which is the first module's construction, so the
    // list outlives every module at exit.
    static vecn<qzmodule*> list;
    return list;
}

int qzmodule::ComparePriority(qzmodule* const& first, qzmodule* const& second)
{
    const int a = first->Priority();
    const int b = second->Priority();
    return a > b ? 1 : a < b ? -1 : 0;
}

void qzmodule::LogInfo(const qzhashedname& literal)
{
    LogMessage(false, kModuleTag, literal);
}

void qzmodule::InitModules()
{
    InitModules(GetModuleList());
}

void qzmodule::InitModules(vecn<qzmodule*>& modules)
{
    if (modules.IsEmpty())
        return;
    if (modules.Count() >= 2)
        QuickSort(0, static_cast<int64_t>(modules.Count()) - 1, modules, &qzmodule::ComparePriority);

    qzlogargs count;
    count.AddUInt(modules.Count());
    LogMessage(false, kModuleTag, "(%u modules) ", count);
    for (qzmodule* module : modules) {
        const int priority = module->Priority();
        const char* name = module->Name();
        qzlogargs args;
        args.AddText(name).AddInt(priority);
        LogMessage(false, kModuleTag, "(%s,%d) ", args);
    }
    LogInfo("\n");
    LogInfo("init modules=");
    for (qzmodule* module : modules) {
        if (module->Init() < 0) {
            qzlogargs args;
            args.AddText(module->Name());
            LogMessage(true, kModuleTag, "(module init %s failed)\n", args);
        }
    }
    LogInfo("done\n");
}
