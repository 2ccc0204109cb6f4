# Writes a C++ file holding data/prices.json as a byte array.
# Called at build time: -DOUT=<file.cpp> -DPRICES=<prices.json>
file(READ "${PRICES}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(SIZE "${PRICES}" size)
set(body "// Generated from data/prices.json; do not edit.\n")
string(APPEND body "#include \"prices/price_list.hpp\"\n\nnamespace ledgerlark::prices {\nnamespace {\n")
string(APPEND body "const char prices[] = {${bytes}0};\n}  // namespace\n\n")
string(APPEND body "std::string_view bundled_prices_json() { return std::string_view(prices, ${size}); }\n\n")
string(APPEND body "}  // namespace ledgerlark::prices\n")
file(WRITE "${OUT}.tmp" "${body}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
