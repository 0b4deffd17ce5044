/* array: see array.h. */
#include "array.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "compat.h"
#include "debug.h"

namespace
{

/* reallocarray through the allocation hook, so that a test can make the
 * growth fail: refuses a byte count that does not fit in a size_t. */
void *realloc_elements(void *ptr, size_t count, size_t size)
{
    if (count != 0 && size > SIZE_MAX / count) {
        errno = ENOMEM;
        return nullptr;
    }
    return tessik_realloc(ptr, count * size);
}

/* Makes room for at least `length` elements; on failure the array keeps
 * its old storage and capacity. */
bool maybe_expand_array(tessik_array *array, uint32_t length)
{
    if (array->capacity >= length) return true;

    uint32_t new_capacity = array->capacity == 0 ? 16 : array->capacity * 2;
    /* Doubling can wrap around for an array past 2^31 slots; the needed
     * length is then the most that can be asked for. */
    if (new_capacity < length) new_capacity = length;

    void **new_memory =
        static_cast<void **>(realloc_elements(array->elements, new_capacity, sizeof(void *)));
    if (new_memory == nullptr) {
        tessik_debug_precond(TESSIK_PRECOND_NOT_TRUE, "new_memory != NULL", "maybe_expand_array");
        return false;
    }

    array->elements = new_memory;
    array->capacity = new_capacity;
    return true;
}

} // namespace

extern "C" {

tessik_array *tessik_array_new(tessik_free_func destroy_func)
{
    auto *array = static_cast<tessik_array *>(tessik_calloc(1, sizeof(tessik_array)));
    if (array == nullptr) return nullptr;
    if (!maybe_expand_array(array, 2)) {
        free(array);
        return nullptr;
    }
    array->element_free_func = destroy_func;
    return array;
}

void tessik_array_free(tessik_array *array)
{
    if (array == nullptr) return;
    tessik_array_clear(array);
    free(array->elements);
    free(array);
}

bool tessik_array_push(tessik_array *array, void *value)
{
    return_val_if_fail(array != NULL, false);
    /* The count is 32 bits wide; one more element than that cannot be
     * counted. */
    return_val_if_fail(array->num < UINT32_MAX, false);
    if (!maybe_expand_array(array, array->num + 1)) return_val_if_reached(false);
    array->elements[array->num++] = value;
    return true;
}

bool tessik_array_insert(tessik_array *array, unsigned int index, void *value)
{
    return_val_if_fail(array != NULL, false);
    return_val_if_fail(index <= array->num, false);
    return_val_if_fail(array->num < UINT32_MAX, false);
    if (!maybe_expand_array(array, array->num + 1)) return_val_if_reached(false);
    memmove(array->elements + index + 1, array->elements + index,
            (array->num - index) * sizeof(void *));
    array->elements[index] = value;
    array->num++;
    return true;
}

void tessik_array_remove(tessik_array *array, unsigned int index)
{
    return_if_fail(array != NULL);
    return_if_fail(index < array->num);
    if (array->element_free_func) array->element_free_func(array->elements[index]);
    memmove(array->elements + index, array->elements + index + 1,
            (array->num - index - 1) * sizeof(void *));
    array->num--;
}

void tessik_array_clear(tessik_array *array)
{
    return_if_fail(array != NULL);
    if (array->element_free_func) {
        for (uint32_t i = 0; i < array->num; i++)
            array->element_free_func(array->elements[i]);
    }
    array->num = 0;
}

} // extern "C"
