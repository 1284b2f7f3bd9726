// An in-memory storage back end for the tests: texts by name, what reaches it counted, and faults on request.
#pragma once

#include "PreferenceKeys/PreferenceKeys_Container.h"
#include "core/qor_array_map.h"
#include "core/qor_exception.h"
#include "core/qor_stable_string.h"
#include "core/qor_string.h"

#include <string>
#include <vector>

namespace PreferenceKeys::test
{
class TestStorage final : public KeyStorage
{
public:
    qor::stable_string getValue(qor::array_const_ref<char> name) override
    {
        ++reads;
        qor::throw_general_exception_if(fail, "Settings store unreadable", QOR_LOCATION);
        return mValues.find(name);
    }
    void setValue(qor::array_const_ref<char> name, qor::array_const_ref<char> text) override
    {
        ++writes;
        qor::throw_general_exception_if(fail, "Settings store read-only", QOR_LOCATION);
        written.push_back(std::string(name.data(), size_t(name.size())) + "=" +
                          std::string(text.data(), size_t(text.size())));
        mValues.set(name, qor::stable_string(text));
    }

    int reads = 0;
    int writes = 0;
    bool fail = false;
    // "name=text" of every write, in order.
    std::vector<std::string> written;

private:
    qor::array_map<qor::string, qor::stable_string> mValues;
};
} // namespace PreferenceKeys::test
