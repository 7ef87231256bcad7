// Browser side of a page call: match the name, bind the member to the message's arguments
// and run it by the entry's kind.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include <boost/system/system_error.hpp>

#include "pageapi/bg_thread.h"
#include "pageapi/completion.h"
#include "pageapi/component_api.h"
#include "pageapi/js_literal.h"
#include "pageapi/shutting_down.h"
#include "pageapi/table.h"

// One call bound to its arguments (held by value). Writes the result literal and returns true,
// or writes the error text and returns false; both as UTF-8 script text (js_literal.h).
template <class Impl>
using BoundCall = std::function<bool(std::string& out, Impl* api)>;

// Runs `body`; on failure writes the error text and returns false.
template <class F>
bool write_outcome(std::string& out, F&& body) {
    try {
        body();
        return true;
    } catch (const boost::system::system_error& error) {
        out.clear();
        write_system_error(out, error);
    } catch (const std::exception& error) {
        out.clear();
        write_error_text(out, error.what());
    } catch (...) {
        out.clear();
        write_error_text(out, "UNKNOWN_ERROR");
    }
    return false;
}

// Calls the member with the held arguments. The result is written only after the member has
// returned, so on failure `out` holds the error text alone.
template <class Impl, class M, class Tuple>
bool call_member(std::string& out, Impl* api, M member, const Tuple& values) {
    using Result = typename MemberTraits<M>::Result;
    return write_outcome(out, [&] {
        auto invoke = [&](const auto&... args) -> Result { return (api->*member)(args...); };
        if constexpr (std::is_void_v<Result>) {
            std::apply(invoke, values);
            out += "undefined";
        } else {
            write_result(out, std::apply(invoke, values));
        }
    });
}

// Reads the member's arguments from args[2], args[3], ... (defaults when missing or of another
// type) and binds them.
template <class Impl, class M>
BoundCall<Impl> bind_call(M member, const CefListValue& args) {
    using Args = typename MemberTraits<M>::Args;
    return [&]<std::size_t... I>(std::index_sequence<I...>)->BoundCall<Impl> {
        Args values{ApiArg<std::tuple_element_t<I, Args>>::read(args, 2 + I)...};
        return [member, values = std::move(values)](std::string& out, Impl* api) {
            return call_member(out, api, member, values);
        };
    }
    (std::make_index_sequence<std::tuple_size_v<Args>>{});
}

// Runs a bound call and settles the page's promise with its result or error.
template <class Impl>
void run_call(const BoundCall<Impl>& bound, CompletionCallback* callback, Impl* api) {
    std::string out;
    // Moved on: a result may be tens of megabytes.
    if (bound(out, api)) {
        callback->complete(std::move(out));
    } else {
        callback->fail(std::move(out));
    }
}

// Settles a call whose member took its completion over (take_async_completion) once the work
// it started has ended: fulfilled with undefined when `body` returns, rejected with the error
// text a member's failure gives when it throws.
template <class F>
void settle_taken_call(CompletionCallback& callback, F&& body) {
    std::string out;
    if (write_outcome(out, [&] {
            body();
            out += "undefined";
        })) {
        callback.complete(std::move(out));
    } else {
        callback.fail(std::move(out));
    }
}

template <class Impl>
struct DispatchVisitor {
    ApiCall* call;
    Impl* api;

    // Runs at once on the UI thread.
    template <class M>
    bool def_sync(TableText js_name, TableText, M member, TableText) {
        if (!call->name->equals_utf8(js_name.text)) return false;
        run_call<Impl>(bind_call<Impl>(member, *call->args), call->callback, api);
        return true;
    }

    // Bound here, run on the background thread.
    template <class M>
    bool def_async(TableText js_name, TableText, M member, TableText) {
        if (!call->name->equals_utf8(js_name.text)) return false;
        run_async(bind_call<Impl>(member, *call->args));
        return true;
    }

    // Runs at once; only a failure is reported, to the page console.
    template <class M>
    bool def_noresult(TableText js_name, TableText, M member, TableText) {
        if (!call->name->equals_utf8(js_name.text)) return false;
        run_noresult(bind_call<Impl>(member, *call->args));
        return true;
    }

    void run_async(BoundCall<Impl> bound) {
        CefRefPtr<CompletionCallback> callback = call->callback;
        CefRefPtr<Impl> component = api;
        // After shutdown has begun the job is dropped with its references, unsettled.
        if (g_shutting_down) return;
        api->bg_thread->post([bound = std::move(bound), callback, component] {
            BG_REQUIRE_THREAD(component->bg_thread);
            component->running_async = callback.get();
            run_call<Impl>(bound, callback.get(), component.get());
            component->running_async = nullptr;
        });
        CefExpectTask(TID_UI);  // its completion comes back to this thread
    }

    void run_noresult(const BoundCall<Impl>& bound) {
        std::string error;
        if (bound(error, api)) return;
        execute_js_utf8(api->browser, "var $err = " + error + "; console.error($err);");
    }
};
