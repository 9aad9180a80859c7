#include "app/crash_hook.h"
#include "app/startup.h"

int main() {
    qv::app::RunGuarded(qv::app::mainInner);
    return 0;
}
