#include "browser/cef_browser.h"

void CefFrame::CallEachThen(const std::string& function, std::size_t arity,
                            std::vector<std::string> arguments, std::function<void()> done) {
    // Each call stands alone, as if it were a script of its own: what it throws is reported
    // after the script, and the next call still runs.
    std::string code = "(function(){function r(e){setTimeout(function(){throw e;});}";
    for (std::size_t at = 0; arity > 0 && at + arity <= arguments.size(); at += arity) {
        code += "try{";
        code += function;
        code += '(';
        for (std::size_t i = 0; i < arity; ++i) {
            if (i > 0) code += ',';
            code += arguments[at + i];
        }
        code += ")}catch(e){r(e);}";
    }
    code += "})();";
    ExecuteJavaScriptThen(CefString(code), GetURL(), 0, std::move(done));
}
