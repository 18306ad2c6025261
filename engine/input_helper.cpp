#include "engine/input_helper.h"

#include "engine/input.h"

int CInputHelper::FindInputIndex(const std::string& stem)
{
    // The slot, not the input's own index: the table is what workers read.
    int slot = 0, found = -1;
    ForEachInput([&](const CInput& input) {
        if (input.GetFileName() == stem)
            found = slot;
        ++slot;
        return found < 0;
    });
    return found;
}
