#include "engine/input_helper.h"

#include "engine/input.h"

int CInputHelper::FindInputIndex(const std::string& stem)
{
    for (int i = 0; i < kMaxInputs; ++i) {
        const CInput* input = g_inputs[static_cast<std::size_t>(i)].load();
        if (!input)
            break;
        if (input->GetFileName() == stem)
            return i;
    }
    return -1;
}
