/*
 * Lenient reading of the JSON the tool wrote itself (a pair's result, a batch
 * record, a baseline): a member that is missing or of another type reads as
 * its default, because no output may fail on an odd document. One set of
 * readers for every unit that reads such documents.
 */
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <string>

namespace kestal_check {

// The member key of object; null when object is no object or lacks it.
inline const nlohmann::ordered_json& member(const nlohmann::ordered_json& object, const char* key) {
    static const nlohmann::ordered_json none;
    if (!object.is_object()) return none;
    auto it = object.find(key);
    return it == object.end() ? none : *it;
}

// A text member, or empty.
inline std::string text_of(const nlohmann::ordered_json& object, const char* key) {
    const nlohmann::ordered_json& value = member(object, key);
    return value.is_string() ? value.get<std::string>() : std::string();
}

// An object's "tag", or 0 when it is no 32-bit unsigned number.
inline std::uint32_t tag_of(const nlohmann::ordered_json& object) {
    const nlohmann::ordered_json& tag = member(object, "tag");
    return tag.is_number_unsigned() && tag.get<std::uint64_t>() <= 0xFFFFFFFFu
               ? std::uint32_t(tag.get<std::uint64_t>())
               : 0;
}

// An object of a result as a reader keeps it: only its members keys, and of
// each element of its "fields" only the members field_keys; what is not an
// object (an odd element, odd fields) stays as it is.
inline nlohmann::ordered_json slim_object(nlohmann::ordered_json object,
                                          std::initializer_list<const char*> keys,
                                          std::initializer_list<const char*> field_keys) {
    if (!object.is_object()) return object;
    nlohmann::ordered_json slim = nlohmann::ordered_json::object();
    for (const char* key : keys)
        if (auto value = object.find(key); value != object.end()) slim[key] = std::move(*value);
    if (auto fields = object.find("fields"); fields != object.end()) {
        auto kept = [&](const std::string& key) {
            for (const char* k : field_keys)
                if (key == k) return true;
            return false;
        };
        if (fields->is_array())
            for (nlohmann::ordered_json& field : *fields)
                if (field.is_object())
                    for (auto it = field.begin(); it != field.end();)
                        it = kept(it.key()) ? std::next(it) : field.erase(it);
        slim["fields"] = std::move(*fields);
    }
    return slim;
}

}  // namespace kestal_check
