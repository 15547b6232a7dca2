// Walks the changing state of a device or voice field by field, to measure, copy or restore it.
#pragma once

#include <cstddef>
#include <type_traits>

namespace synthplay {

// A device lists every field that rendering, notes or parameter changes move
// (its parameters, voices, envelopes, filter and delay-line memories, sweep
// phases, cached settings) by passing each to the visitor, always in the same
// order. One walk measures the state, one copies it out, one puts a copy back;
// a copy put back into the same device, or into another one built from the
// same song data, renders the same bits from there on. Only plain values are
// visited, never pointers, so a copy does not depend on where it was taken.
class StateVisitor {
public:
    virtual ~StateVisitor() = default;

    // The bytes of one field: read by a copy, written by a restore, counted
    // by a measure.
    virtual void visit(void* data, std::size_t size) = 0;
    // Whether this walk writes the fields (a restore): a device whose fields
    // must be set through a setter reads the value first and sets it after.
    virtual bool restoring() const { return false; }

    template <class T>
    void operator()(T& value) {
        static_assert(std::is_trivially_copyable_v<T>, "a state field is a plain value");
        visit(&value, sizeof value);
    }
    // `count` plain values in a row (a delay line's memory).
    template <class T>
    void array(T* values, std::size_t count) {
        static_assert(std::is_trivially_copyable_v<T>, "a state field is a plain value");
        visit(values, sizeof(T) * count);
    }
};

}  // namespace synthplay
