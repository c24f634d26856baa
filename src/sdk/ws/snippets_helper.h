// SPDX-License-Identifier: GPL-3.0-or-later
// Snippet files: what a snippet declares (its function, parameters and texts), read with
// Python's parser in a separate interpreter so that nothing of the file runs; the paths a
// worksheet stores for a snippet; and the parameter values written back as Python code.
#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <utility>

namespace quorvancore {

class SnippetParamTypes {
public:
    enum Value { STR, INT, FLOAT, BOOL, DATE, DATE_TIME, ANY };

    SnippetParamTypes() = default;
    constexpr SnippetParamTypes(Value v) : value_(v) {}
    constexpr operator Value() const { return value_; }
    QString name() const;
    static std::optional<SnippetParamTypes> from_str(QStringView text);

private:
    Value value_ = ANY;
};

struct SnippetParam {
    QString name;
    QString name_for_users;
    QString label_text;
    // Absent, or the help text; an empty text is still help.
    std::optional<QString> docs = {};
    SnippetParamTypes param_type = SnippetParamTypes::ANY;
    QVariant default_value = {};
    bool optional = false;
    bool is_list = false;
    bool is_column = false;
    // "num", "int", "bool", "date", "text" or "" (any column).
    QString actual_column_type;
    // Each entry holds "value" and may hold "label".
    std::optional<QList<QVariantMap>> enum_values = {};
};

struct SnippetMeta {
    QString name_for_users;
    QString primary_function_name;
    QString short_desc;
    QString long_desc;
    std::optional<QString> snippet_path = {};
    QStringList supported_engines = {QStringLiteral("pandas")};
    bool worker_required = false;
    QList<SnippetParam> params;
    bool system_snippet = false;
};
using SnippetMetaPtr = std::shared_ptr<SnippetMeta>;

struct AssignerOptions {
    int indent_count = 0;
    bool space_around_equals = true;
    bool add_comma_to_end = false;
};

class SnippetHelper {
public:
    static QString SYSTEM_SNIPPET_DIR(); // CONFIG_PATH/snippets/system
    static QString USER_SNIPPET_DIR();   // WORKING_DIR/snippets

    // One pair per sub-folder (the category is the folder's name), categories by name and
    // snippets by function name; a missing folder gives an empty list. A file that cannot be
    // read or parsed, or declares no snippet function, is left out and logged.
    static QList<std::pair<QString, QList<SnippetMetaPtr>>>
    generate_snippets_for_root_dir(const QString& snippet_root_dir, bool system_snippet);
    // The ".py" files directly in the folder, by file name.
    static QList<SnippetMetaPtr> generate_snippets_for_dir(const QString& snippet_dir_path,
                                                           bool system_snippet,
                                                           std::optional<QString> category = {});
    // Parses the given code, not the file. Throws ValueError naming the file when the code does
    // not parse or declares no snippet function.
    static SnippetMetaPtr get_snippet_meta(const QString& snippet_path, const QString& code_block);
    // The file's text. Throws SystemError when it cannot be read and ValueError when it is not
    // UTF-8, each naming the file.
    static QString read_snippet_code(const QString& snippet_path);

    // "system:<category>/<file>" or "user:<relative path>" under the two snippet folders, so a
    // worksheet names the same snippet on another machine; any other path stays as it is.
    static QString get_snippet_sharing_friendly_path(const QString& snippet_path);
    // The local path of such a text; also reads "~/..." as under the home folder.
    static QString resolve_snippet_path(const QString& shared_path);

    // One line per parameter of the snippet found in params_dict, in the snippet's order:
    // indent, name, "=", a Python literal. Names the snippet does not declare are left out,
    // so no outside text becomes code.
    static QString get_snippet_params_assigner(const QVariantMap& params_dict,
                                               const SnippetMeta& snippet_meta,
                                               AssignerOptions O = {});
    // A value as a Python literal: None, True/False, ints, floats, quoted texts, lists.
    static QString python_literal(const QVariant& value);
};

} // namespace quorvancore

Q_DECLARE_METATYPE(quorvancore::SnippetParamTypes)
