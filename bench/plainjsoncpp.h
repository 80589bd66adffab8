#pragma once
// Plain jsoncpp doing the same work as our JSON form: the reference side of the benchmarks.
#include <json/json.h>

#include <QByteArray>

#include <memory>
#include <string>

inline Json::Value plainJsonParse(const QByteArray &bytes)
{
    static const std::unique_ptr<Json::CharReader> reader([] {
        Json::CharReaderBuilder builder;
        builder["collectComments"] = false;
        return builder.newCharReader();
    }());
    Json::Value value;
    std::string errors;
    reader->parse(bytes.constData(), bytes.constData() + bytes.size(), &value, &errors);
    return value;
}

inline std::string plainJsonCompact(const Json::Value &value)
{
    static const Json::StreamWriterBuilder builder = [] {
        Json::StreamWriterBuilder b;
        b["indentation"] = "";
        return b;
    }();
    return Json::writeString(builder, value);
}
