// Prints the page script as the browser layer evaluates it (native declarations bound).
#include <iostream>

#include "browser/v8_extension.h"
#include "launcher/api/components.h"

int main() {
    std::cout << bind_native_functions(make_extension_code());
    return 0;
}
