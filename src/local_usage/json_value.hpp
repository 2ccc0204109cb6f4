#pragma once
// One read-only view of a parsed JSON value over either parser, so that the record
// rules are written once: simdjson's DOM for the fast path, nlohmann for the lines
// simdjson refuses (huge integers, deep nesting) or that are too long for it.
#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <cstdint>
#include <string_view>

namespace ledgerlark::local_usage {

enum class JsonKind { null, boolean, negative_integer, unsigned_integer, floating, string, array, object };

class SimdValue {
public:
    explicit SimdValue(simdjson::dom::element e) : e_(e) {}

    JsonKind kind() const {
        using T = simdjson::dom::element_type;
        switch (e_.type()) {
            case T::NULL_VALUE: return JsonKind::null;
            case T::BOOL: return JsonKind::boolean;
            case T::INT64: return int64_t(e_.get_int64().value_unsafe()) < 0 ? JsonKind::negative_integer
                                                                              : JsonKind::unsigned_integer;
            case T::UINT64: return JsonKind::unsigned_integer;
            case T::DOUBLE: return JsonKind::floating;
            case T::STRING: return JsonKind::string;
            case T::ARRAY: return JsonKind::array;
            case T::OBJECT: return JsonKind::object;
        }
        return JsonKind::null;
    }
    // Valid for the kinds they name.
    std::string_view text() const { return e_.get_string().value_unsafe(); }
    uint64_t unsigned_value() const {
        return e_.type() == simdjson::dom::element_type::UINT64 ? uint64_t(e_.get_uint64().value_unsafe())
                                                                 : uint64_t(int64_t(e_.get_int64().value_unsafe()));
    }
    double number() const {
        using T = simdjson::dom::element_type;
        switch (e_.type()) {
            case T::INT64: return double(int64_t(e_.get_int64().value_unsafe()));
            case T::UINT64: return double(uint64_t(e_.get_uint64().value_unsafe()));
            default: return e_.get_double().value_unsafe();
        }
    }
    template <class F>
    void for_each_member(F&& f) const {
        const simdjson::dom::object object = e_.get_object().value_unsafe();
        for (auto field : object) f(field.key, SimdValue(field.value));
    }
    template <class F>
    bool for_each_element(F&& f) const {
        size_t i = 0;
        const simdjson::dom::array array = e_.get_array().value_unsafe();
        for (auto v : array)
            if (!f(i++, SimdValue(v))) return false;
        return true;
    }

private:
    simdjson::dom::element e_;
};

class NlohmannValue {
public:
    explicit NlohmannValue(const nlohmann::json& j) : j_(&j) {}

    JsonKind kind() const {
        using V = nlohmann::json::value_t;
        switch (j_->type()) {
            case V::boolean: return JsonKind::boolean;
            case V::number_integer:
                return j_->get<int64_t>() < 0 ? JsonKind::negative_integer : JsonKind::unsigned_integer;
            case V::number_unsigned: return JsonKind::unsigned_integer;
            case V::number_float: return JsonKind::floating;
            case V::string: return JsonKind::string;
            case V::array: return JsonKind::array;
            case V::object: return JsonKind::object;
            default: return JsonKind::null;
        }
    }
    std::string_view text() const { return j_->get_ref<const std::string&>(); }
    uint64_t unsigned_value() const {
        return j_->is_number_unsigned() ? j_->get<uint64_t>() : uint64_t(j_->get<int64_t>());
    }
    double number() const { return j_->get<double>(); }
    template <class F>
    void for_each_member(F&& f) const {
        for (auto it = j_->begin(); it != j_->end(); ++it) f(std::string_view(it.key()), NlohmannValue(*it));
    }
    template <class F>
    bool for_each_element(F&& f) const {
        size_t i = 0;
        for (const auto& v : *j_)
            if (!f(i++, NlohmannValue(v))) return false;
        return true;
    }

private:
    const nlohmann::json* j_;
};

}  // namespace ledgerlark::local_usage
