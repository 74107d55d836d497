#pragma once
// Declaring a command once: its name, the names of the page arguments it takes, and a plain body
// with typed parameters. One generic piece takes the arguments in the body's parameter order
// with the framework's texts, calls the body and turns its result into the command's outcome.
//
// Body parameters:
//   std::string, std::string_view, const std::string&  the next page argument (a JSON string)
//   const platform::AppHandle& or platform::AppHandle  the application handle
//   std::shared_ptr<T>, T& or const T&                 the managed state of type T
// Body results: void, a value, or std::expected<value, std::string>; a body that returns
// boost::asio::awaitable<...> makes an asynchronous command. Values: platform::JsonText (as is),
// std::string (a JSON string), std::optional<std::string> (a string or null), and anything
// nlohmann::ordered_json can be built from.

#include <array>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "zemvari/core/command_args.h"
#include "zemvari/core/dispatch.h"

namespace zemvari::core {

// The page argument names of a command, in the order its body takes them.
template <std::size_t N>
struct ArgNames {
    std::array<std::string_view, N> names;
};

template <class... Names>
constexpr ArgNames<sizeof...(Names)> arg_names(Names... names) {
    return {{std::string_view(names)...}};
}

inline constexpr ArgNames<0> no_args{};

namespace command_detail {

template <class T>
struct IsSharedPtr : std::false_type {};
template <class T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};

template <class T>
struct IsAwaitable : std::false_type {};
template <class T>
struct IsAwaitable<boost::asio::awaitable<T>> : std::true_type {
    using Result = T;
};

template <class T>
struct IsExpected : std::false_type {};
template <class T>
struct IsExpected<std::expected<T, std::string>> : std::true_type {};

// How one body parameter is taken and what is kept for it while the body runs.
template <class P>
struct Param {
    using Bare = std::remove_cvref_t<P>;
    static constexpr bool is_text =
        std::is_same_v<Bare, std::string> || std::is_same_v<Bare, std::string_view>;
    static constexpr bool is_app = std::is_same_v<Bare, platform::AppHandle>;
    static constexpr bool is_shared_state = IsSharedPtr<Bare>::value;
    static_assert(is_text || is_app || is_shared_state || std::is_reference_v<P>,
                  "a managed state is taken by reference or as a shared_ptr");

    using Kept = std::conditional_t<
        is_text, std::string,
        std::conditional_t<is_app, platform::AppHandle,
                           std::conditional_t<is_shared_state, Bare, std::shared_ptr<Bare>>>>;

    static std::expected<Kept, std::string> take(const platform::AppHandle& app,
                                                 const CommandArgs& args, std::string_view name) {
        if constexpr (is_text) {
            return args.text(name);
        } else if constexpr (is_app) {
            return app;
        } else {
            return take_state<typename Kept::element_type>(app, args.command());
        }
    }

    static decltype(auto) pass(Kept& kept) {
        if constexpr (is_text && std::is_same_v<P, std::string>) {
            return std::move(kept);
        } else if constexpr (is_text || is_app || is_shared_state) {
            return static_cast<Kept&>(kept);
        } else {
            return static_cast<Bare&>(*kept);
        }
    }
};

template <class... P>
constexpr std::size_t text_count() {
    return (std::size_t{0} + ... + (Param<P>::is_text ? 1 : 0));
}

// Takes every parameter in order; the first one that cannot be taken gives the call's error.
template <class... P, std::size_t N, std::size_t... I>
std::expected<std::tuple<typename Param<P>::Kept...>, std::string> take_all(
    const platform::AppHandle& app, const CommandArgs& args,
    const std::array<std::string_view, N>& names, std::index_sequence<I...>) {
    std::tuple<std::optional<typename Param<P>::Kept>...> taken;
    std::optional<std::string> error;
    std::size_t next_name = 0;
    auto take_one = [&]<std::size_t Index, class Q>() {
        if (error) return;
        std::string_view name;
        if constexpr (Param<Q>::is_text) name = names[next_name++];
        auto value = Param<Q>::take(app, args, name);
        if (!value) {
            error = std::move(value.error());
            return;
        }
        std::get<Index>(taken).emplace(std::move(*value));
    };
    (take_one.template operator()<I, P>(), ...);
    (void)take_one;
    (void)next_name;
    if (error) return std::unexpected(std::move(*error));
    return std::tuple<typename Param<P>::Kept...>{std::move(*std::get<I>(taken))...};
}

template <class T>
platform::JsonText to_json_text(T&& value) {
    using Bare = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<Bare, platform::JsonText>) {
        return std::forward<T>(value);
    } else if constexpr (std::is_same_v<Bare, std::string>) {
        return platform::json_string(value);
    } else if constexpr (std::is_same_v<Bare, std::optional<std::string>>) {
        return value ? platform::json_string(*value) : platform::json_null();
    } else {
        return platform::json_value(nlohmann::ordered_json(std::forward<T>(value)));
    }
}

template <class R>
CommandOutcome to_outcome(R&& result) {
    using Bare = std::remove_cvref_t<R>;
    if constexpr (IsExpected<Bare>::value) {
        if (!result) return std::unexpected(std::move(result.error()));
        if constexpr (std::is_void_v<typename Bare::value_type>) {
            return platform::json_null();
        } else {
            return to_json_text(std::move(*result));
        }
    } else {
        return to_json_text(std::forward<R>(result));
    }
}

template <class R, class... P, std::size_t... I>
CommandOutcome call_sync(R (*body)(P...), std::tuple<typename Param<P>::Kept...>& kept,
                         std::index_sequence<I...>) {
    if constexpr (std::is_void_v<R>) {
        body(Param<P>::pass(std::get<I>(kept))...);
        return platform::json_null();
    } else {
        return to_outcome(body(Param<P>::pass(std::get<I>(kept))...));
    }
}

template <class R, class... P, std::size_t N>
boost::asio::awaitable<CommandOutcome> run_async(boost::asio::awaitable<R> (*body)(P...),
                                                 std::array<std::string_view, N> names,
                                                 platform::AppHandle app, CommandArgs args) {
    auto indices = std::index_sequence_for<P...>{};
    auto kept = take_all<P...>(app, args, names, indices);
    if (!kept) co_return std::unexpected(std::move(kept.error()));
    auto call = [&]<std::size_t... I>(std::index_sequence<I...>) {
        return body(Param<P>::pass(std::get<I>(*kept))...);
    };
    if constexpr (std::is_void_v<R>) {
        co_await call(indices);
        co_return platform::json_null();
    } else {
        co_return to_outcome(co_await call(indices));
    }
}

}  // namespace command_detail

// A command whose body runs at once on the dispatching thread, or, when the body is a
// coroutine, as a task on the framework's async runtime.
template <std::size_t N, class R, class... P>
CommandSpec command(std::string_view name, ArgNames<N> names, R (*body)(P...)) {
    static_assert(command_detail::text_count<P...>() == N,
                  "one argument name for each text parameter of the body");
    if constexpr (command_detail::IsAwaitable<R>::value) {
        return CommandSpec{name, {}, [body, names](platform::AppHandle app, CommandArgs args) {
                               return command_detail::run_async(body, names.names, std::move(app),
                                                                std::move(args));
                           }};
    } else {
        return CommandSpec{name,
                           [body, names](const platform::AppHandle& app, const CommandArgs& args) {
                               auto indices = std::index_sequence_for<P...>{};
                               auto kept =
                                   command_detail::take_all<P...>(app, args, names.names, indices);
                               if (!kept) return CommandOutcome(std::unexpected(kept.error()));
                               return command_detail::call_sync(body, *kept, indices);
                           },
                           {}};
    }
}

}  // namespace zemvari::core
