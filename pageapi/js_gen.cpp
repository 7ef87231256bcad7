#include "pageapi/js_gen.h"

namespace {

// Fixed start of the script; it begins with an empty line. The script's text stays as it is, tabs,
// mixed indents and commented-out lines included: pages written for the launcher depend on it.
constexpr const char kHeader[] =
    "\n"
    "var launcher;\n"
    "if (!launcher) launcher = {};\n"
    "(function() {\n"
    "    launcher.wnd = {};\n"
    "    launcher.file = {};\n"
    "    launcher.torrent = {};\n"
    "    launcher.patch = {};\n"
    "    launcher.test = {};\n"
    "\tlauncher.cli = {};\n"
    "\n"
    "    native function api_call();\n"
    "    launcher._call_id = 0;\n"
    "    launcher._pending_calls = {};\n"
    "    launcher._begin_call = function(fulfill, reject) {\n"
    "        var call_id = launcher._call_id++;\n"
    "        launcher._pending_calls[call_id] = {\"f\": fulfill, \"r\": reject};\n"
    "        //console.log('begin', call_id);\n"
    "        return call_id;\n"
    "    }\n"
    "    launcher._end_call = function(id, result, errorStr) {\n"
    "        //console.log('end', id);\n"
    "        var callbacks = launcher._pending_calls[id];\n"
    "        delete launcher._pending_calls[id];\n"
    "        if (callbacks) {\n"
    "            if (errorStr) {\n"
    "                callbacks.r(new Error(errorStr));\n"
    "            } else {\n"
    "                callbacks.f(result);\n"
    "            }\n"
    "        } else {\n"
    "            console.error('launcher._end_call with unknown id', id);\n"
    "        }\n"
    "    };\n"
    "\n"
    "\tlauncher.on_exit_client = function() {\n"
    "\t\tconsole.log('On exit client');\n"
    "\t}\n"
    "\n"
    "\tlauncher.on_quick_run = function(id) {\n"
    "\t\tconsole.log('On quick run:', id);\n"
    "\t}\n";

}  // namespace

void write_extension_head(std::ostream& out) { out << kHeader; }

void write_revision_line(std::ostream& out, std::string_view revision) {
    out << "    launcher.revision = '" << revision << "';\n\n";
}

void write_extension_tail(std::ostream& out) { out << "})();"; }

void write_js_head(std::ostream& out, const char* name, const char* params, const char* help) {
    out << "\nlauncher." << name << "=function(" << params << ") {\n"
        << "\t// " << help << "\n";
}

void write_js_promise_body(std::ostream& out, const char* name, const char* params) {
    out << "\treturn new Promise(function(fulfill, reject){\n"
        << "\t\tvar call_id = launcher._begin_call(fulfill, reject);\n"
        << "\t";
    write_api_call_line(out, name, params);
    out << "\t}); \n";
}

void write_js_noresult_body(std::ostream& out, const char* name, const char* params) {
    out << "\tvar call_id = -1;\n";
    write_api_call_line(out, name, params);
    out << "\treturn Promise.resolve();\n";
}

void write_api_call_line(std::ostream& out, const char* name, const char* params) {
    out << "\tapi_call('" << name << "', call_id";
    if (*params) out << ", " << params;
    out << ");\n";
}

void write_js_tail(std::ostream& out, const char* name, const char* params, const char* help) {
    out << "};\n"
        << "launcher." << name << ".help='" << help << "';\n"
        << "launcher." << name << ".proto='launcher." << name << "(" << params << ")';\n";
}
