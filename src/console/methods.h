#pragma once
// The registry behind the console's `callm`: an object's named operations,
// each registered from the member function itself, so the number and the
// types of its parameters are known when the program is compiled.
//
//   reg.Add("Layout", &Game::Layout);
//
// Parameters of type bool, signed integer, real and text are converted from
// the typed arguments; any other parameter answers "unsupported param type
// at N: <kind>" (class, vector, span, pointer, enum ...). The answer is "ok"
// for no result, the error or "<nil>" for Result<>, the error or the value
// for Result<T>, the first member of a pair, and the value itself otherwise.
#include <array>
#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "console/args.h"
#include "core/error.h"

namespace qv::console {

namespace detail {

template <class T, template <class...> class Tmpl>
inline constexpr bool isSpecialization = false;
template <template <class...> class Tmpl, class... A>
inline constexpr bool isSpecialization<Tmpl<A...>, Tmpl> = true;

template <class T>
inline constexpr bool isSpan = false;
template <class T, std::size_t N>
inline constexpr bool isSpan<std::span<T, N>> = true;

template <class T>
inline constexpr bool isStdArray = false;
template <class T, std::size_t N>
inline constexpr bool isStdArray<std::array<T, N>> = true;

template <class T>
inline constexpr bool isSignedInt = std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, char> &&
                                    !std::is_same_v<T, wchar_t>;

template <class T>
inline constexpr bool isText = std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>;

// What a parameter of type T can be converted into.
template <class T>
inline constexpr bool supported = std::is_same_v<T, bool> || isSignedInt<T> || std::is_floating_point_v<T> || isText<T>;

// The kind of an unsupported parameter type, as a C++ reader names it.
template <class T>
constexpr std::string_view KindName() {
    if constexpr (isSpecialization<T, std::vector>) return "vector";
    else if constexpr (isSpan<T>) return "span";
    else if constexpr (isStdArray<T> || std::is_array_v<T>) return "array";
    else if constexpr (isSpecialization<T, std::map>) return "map";
    else if constexpr (isSpecialization<T, std::function>) return "function";
    else if constexpr (std::is_pointer_v<T> || std::is_member_pointer_v<T>) return "pointer";
    else if constexpr (std::is_enum_v<T>) return "enum";
    else if constexpr (std::is_union_v<T>) return "union";
    else if constexpr (std::is_class_v<T>) return "class";
    else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) return "unsigned int";
    else if constexpr (std::is_integral_v<T>) return "char";
    else if constexpr (std::is_null_pointer_v<T>) return "nullptr_t";
    else return "function";
}

// Holds a converted argument until the call (nothing for unsupported ones).
template <class T>
using Slot = std::conditional_t<supported<T>, std::optional<std::conditional_t<isText<T>, std::string, T>>, int>;

template <class T>
Result<> convert(int n, const std::string& text, Slot<T>& slot) {
    if constexpr (std::is_same_v<T, bool>) {
        auto v = ParseBoolArg(n, text);
        if (!v) return Fail(v.error());
        slot = *v;
    } else if constexpr (isSignedInt<T>) {
        auto v = ParseIntArg(n, text);
        if (!v) return Fail(v.error());
        slot = static_cast<T>(*v);  // narrower parameters keep the low bits
    } else if constexpr (std::is_floating_point_v<T>) {
        auto v = ParseFloatArg(n, text);
        if (!v) return Fail(v.error());
        slot = static_cast<T>(*v);
    } else if constexpr (isText<T>) {
        slot = text;
    } else {
        (void)slot;
        return Fail("unsupported param type at {}: {}", n, KindName<T>());
    }
    return {};
}

template <class T>
inline constexpr bool isResult = isSpecialization<T, std::expected>;

template <class T>
inline constexpr bool isPair = isSpecialization<T, std::pair>;

}  // namespace detail

// The value in its default text form.
template <class T>
std::string FormatValue(const T& v) {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, bool>) return v ? "true" : "false";
    else if constexpr (std::is_integral_v<U>) return fmt::format("{}", v);
    else if constexpr (std::is_floating_point_v<U>) return FormatReal(double(v));
    else if constexpr (std::is_enum_v<U>) return fmt::format("{}", std::underlying_type_t<U>(v));
    else if constexpr (std::is_convertible_v<const U&, std::string_view>) return std::string(std::string_view(v));
    else if constexpr (std::is_same_v<U, Error>) return v.what();
    else if constexpr (detail::isSpecialization<U, std::vector>) {
        std::string out = "[";
        for (std::size_t i = 0; i < v.size(); ++i) out += (i ? " " : "") + FormatValue(v[i]);
        return out + "]";
    } else {
        static_assert(sizeof(U) == 0, "give the result type a text form in console/methods.h: FormatValue");
    }
}

// The answer for a finished call.
template <class R>
Result<std::string> Answer(R&& r) {
    using U = std::remove_cvref_t<R>;
    if constexpr (detail::isResult<U>) {
        if (!r) return Fail(r.error());
        if constexpr (std::is_void_v<typename U::value_type>) return std::string("<nil>");
        else return FormatValue(*r);
    } else if constexpr (detail::isPair<U>) {
        if constexpr (std::is_same_v<std::remove_cvref_t<typename U::second_type>, std::optional<Error>>) {
            if (r.second) return Fail(*r.second);
        }
        return FormatValue(r.first);
    } else if constexpr (detail::isSpecialization<U, std::tuple>) {
        return std::string("ok");
    } else {
        return FormatValue(r);
    }
}

template <class Obj>
class MethodRegistry {
public:
    using Invoker = std::function<Result<std::string>(Obj&, const std::vector<std::string>&)>;

    template <class R, class... P>
    void Add(std::string name, R (Obj::*fn)(P...)) {
        add<P...>(std::move(name), [fn](Obj& o, auto&&... a) -> decltype(auto) { return (o.*fn)(a...); });
    }
    template <class R, class... P>
    void Add(std::string name, R (Obj::*fn)(P...) const) {
        add<P...>(std::move(name), [fn](Obj& o, auto&&... a) -> decltype(auto) { return (o.*fn)(a...); });
    }
    // For an operation whose member form takes what a console cannot type
    // (Update takes the tick's input): a plain function of the object.
    template <class R, class... P>
    void Add(std::string name, R (*fn)(Obj&, P...)) {
        add<P...>(std::move(name), [fn](Obj& o, auto&&... a) -> decltype(auto) { return fn(o, a...); });
    }

    // Looks the operation up by its exact name, converts the arguments in
    // order and calls it.
    Result<std::string> Call(Obj& o, std::string_view name, const std::vector<std::string>& args) const {
        auto it = methods_.find(name);
        if (it == methods_.end()) return Fail("no such method: {}", name);
        return it->second(o, args);
    }

    bool Has(std::string_view name) const { return methods_.find(name) != methods_.end(); }
    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        for (const auto& [n, _] : methods_) out.push_back(n);
        return out;
    }

private:
    template <class... P, class F>
    void add(std::string name, F call) {
        methods_[std::move(name)] = [call](Obj& o, const std::vector<std::string>& args) -> Result<std::string> {
            return invoke<std::remove_cvref_t<P>...>(o, args, call, std::index_sequence_for<P...>{});
        };
    }

    template <class... P, class F, std::size_t... I>
    static Result<std::string> invoke(Obj& o, const std::vector<std::string>& args, const F& call,
                                      std::index_sequence<I...>) {
        if (args.size() != sizeof...(P))
            return Fail("arg count mismatch: need {}, got {}", sizeof...(P), args.size());
        std::tuple<detail::Slot<P>...> slots;
        Result<> err;
        // In order; the first failure stops the rest.
        (void)((err = detail::convert<P>(int(I) + 1, args[I], std::get<I>(slots)), bool(err)) && ...);
        if (!err) return Fail(err.error());
        if constexpr ((detail::supported<P> && ...)) {
            if constexpr (std::is_void_v<decltype(call(o, *std::get<I>(slots)...))>) {
                call(o, *std::get<I>(slots)...);
                return std::string("ok");
            } else {
                return Answer(call(o, *std::get<I>(slots)...));
            }
        } else {
            return Fail("unsupported param type");  // not reached: convert failed above
        }
    }

    std::map<std::string, Invoker, std::less<>> methods_;
};

}  // namespace qv::console
