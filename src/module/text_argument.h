#pragma once
// The argument of compress and decompress: a str (as its UTF-8 bytes), a
// bytes or a bytearray, held so that the core may read it with the
// interpreter lock released.
//
// A str's UTF-8 form and a bytes object's buffer never change while the
// call holds a reference. Another thread can resize or write into a
// bytearray, so its bytes are copied first. help() shows the type as the
// stubs (python/tarvex/__init__.pyi) write it: "str | bytes | bytearray".

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

namespace tarvex {

class TextArgument {
public:
    // False, with no Python error set, for any other object, and for a str
    // with no UTF-8 form (a lone surrogate).
    bool load(pybind11::handle source);
    // Computed on each call, so that a moved argument never points into
    // the string it was moved from.
    std::string_view view() const { return copied_ ? std::string_view(copy_) : view_; }

    // How an error names a str that failed load(): "<what> is a str with no UTF-8 form ...".
    static constexpr const char* no_utf8_form = " is a str with no UTF-8 form (it holds a lone surrogate)";

private:
    pybind11::object keep_;  // the str or bytes the view points into
    std::string_view view_;
    std::string copy_;  // a bytearray's bytes
    bool copied_ = false;
};

// The same argument for tarvex.compress and tarvex.decompress, whose help()
// has read "arg0: str" since the first release: tools that read help text
// match it, so those two keep it.
class FirstReleaseTextArgument : public TextArgument {};

}  // namespace tarvex

namespace pybind11::detail {

template <>
struct type_caster<tarvex::TextArgument> {
    PYBIND11_TYPE_CASTER(tarvex::TextArgument, const_name("str | bytes | bytearray"));
    bool load(handle source, bool /*convert*/) { return value.load(source); }
};

template <>
struct type_caster<tarvex::FirstReleaseTextArgument> {
    PYBIND11_TYPE_CASTER(tarvex::FirstReleaseTextArgument, const_name("str"));
    bool load(handle source, bool /*convert*/) { return value.load(source); }
};

}  // namespace pybind11::detail
