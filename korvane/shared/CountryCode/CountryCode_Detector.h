// The country-code detector's face to its users: what a number reaches and its international form.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_string.h"

namespace NumberRewriting
{
class Context;
}

namespace Softphone::CountryCode
{
// What the detector learnt of a number's country. A value, filled for its caller.
struct CountryInfo
{
    qor::string name;
    qor::string prefix;
    qor::string iso2;
    qor::string iso3;
    qor::string formatted;
    // Begins with "+".
    qor::string international;
};

// Tells what country a number reaches and its international form. Runs on the engine's loop thread; the engine context
// owns the one it is given.
class Detector
{
public:
    virtual ~Detector();
    // True when a country was found and the result filled; false leaves it as it was. A null context stands for
    // the engine's current one.
    virtual bool detect(qor::array_const_ref<char> number, CountryInfo& info,
                        const NumberRewriting::Context* context) = 0;
};

// The international form of a text that is a phone number the detector recognises; empty otherwise.
qor::string getInternationalNumber(qor::array_const_ref<char> text, Detector& detector);
} // namespace Softphone::CountryCode
