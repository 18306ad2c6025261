#pragma once
// The scan of a global object table (g_inputs, g_outputs): slots are filled
// in load order from slot 0, and the first empty slot ends the table.
#include <array>
#include <atomic>
#include <cstddef>
#include <type_traits>

// Calls fn(T&) for each object in table order up to the first empty slot; a
// fn that returns bool ends the scan by returning false.
template <class T, std::size_t N, class Fn>
void ForEachInTable(std::array<std::atomic<T*>, N>& table, Fn&& fn)
{
    for (auto& slot : table) {
        T* object = slot.load();
        if (!object)
            return;
        if constexpr (std::is_same_v<std::invoke_result_t<Fn&, T&>, bool>) {
            if (!fn(*object))
                return;
        } else {
            fn(*object);
        }
    }
}
