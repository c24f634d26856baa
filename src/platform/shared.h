// SPDX-License-Identifier: GPL-3.0-or-later
// Application constants and small text helpers shared by every area.
#pragma once

#include "sdk/core/core_def.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace shared {

struct AppDef {
    static inline const int APP_LOG_TO_VIEW_MAX_BYTES = 2000000;
    static inline const QString APP_VERSION = QStringLiteral(QVN_APP_VERSION);
    static inline const int ASK_TO_SHOW_TUTORIALS_IN_DAYS = 30;
    static inline const int ASK_USER_TO_ONE_HOT_IF_UNIQUE_VALUE_MORE_THAN = 20;
    static QString BUILD_DATE();
    static inline const int CHECK_IF_MODEL_COMPLETED_SEC = 5;
    static inline const QString CLOUD_WORKER_INTERNAL_EXP_SVC =
        QStringLiteral("__worker_internal__");
    static inline const int COPY_ROWS_ASK_IF_BIGGER = 10000;
    static inline const int EXCEL_EXPORT_DEFAULT_SAMPLE_COUNT = 50000;
    static inline const int FLEET_TAB_COLUMN_PADDING_PERCENT = 15;
    static inline const int FLEET_TAB_COLUMN_MAX_PADDING = 40;
    static inline const QString FORMULA_MISSING_PARAM_PLACEHOLDER =
        quorvancore::CoreDef::FORMULA_MISSING_PARAM_PLACEHOLDER;
    static inline const QString GRAPH_PLOT = QStringLiteral("Line Plot");
    static inline const QString GRAPH_HIST = QStringLiteral("Histogram");
    static inline const QString GRAPH_BOXPLOT = QStringLiteral("Box Plot");
    static inline const QString GRAPH_BAR = QStringLiteral("Bar Chart");
    static inline const QString GRAPH_BARH = QStringLiteral("Horizontal Bar Chart");
    static inline const QString GRAPH_SCATTER = QStringLiteral("Scatter Plot");
    static inline const double GRAPH_MULTI_LAYER_ALPHA = 0.6;
    static inline const double GRAPH_HIST_R_WIDTH = 0.9;
    static inline const QString GRAPH_SCATTER_SIZE_LOC = QStringLiteral("lower right");
    static inline const QString GRAPH_SCATTER_COLOR_LOC = QStringLiteral("upper right");
    static inline const double GRAPH_FIG_SIZE_WIDTH = 10.0;
    static inline const double GRAPH_FIG_SIZE_HEIGHT = 6.0;
    static inline const int GRAPH_RENDER_CHUNK_SIZE = 10000;
    static inline const QString HELP_TAB_NAME = QStringLiteral("Help");
    static inline const QString TUTORIAL_TAB_NAME = QStringLiteral("Tutorial");
    static inline const int MAIN_WIN_DEF_WIDTH = 1400;
    static inline const int MAIN_WIN_DEF_HEIGHT = 900;
    static inline const int TOOLBAR_ICON_SIZE = 24;
    static inline const int MAX_CHAR_LEN_FOR_GENERATED_FORMULA_NAME = 30;
    static inline const int MAX_OPEN_WS = 30;
    static inline const int MAX_RECOMMENDED_ROWS_TO_SAVE = 100000;
    static inline const int MAX_SUBSEQUENT_WEBS_ERRORS_ACCEPTED = 5;
    static inline const int MAX_UNIQUE_VALUES_TO_GET = 1000;
    static inline const int MODEL_DETAILS_DIALOG_REFRESH_INTERVAL_MSEC = 2000;
    static inline const int M_HIST_MAX_WIDTH = 420;
    static inline const int M_HIST_MIN_WIDTH = 160;
    static inline const int M_HIST_MIN_MAX_HEIGHT = 90;
    static inline const int M_HIST_WITH_LABELS_MAX_WIDTH = 640;
    static inline const int M_HIST_TOOL_TIP_DURATION = 5000;
    static QString NEW_SNIPPET_TEMPLATE_PATH();
    static inline const int RECOMMENDED_TRAINING_SIZE = 100000;
    static inline const double SLEEP_TO_DISPLAY_TAB_IS_BUSY_SEC = 1.0;
    static inline const int SLEEP_TO_RECHECK_NODE_WS_IS_NOT_BUSY_MSEC = 1000;
    static inline const int SLEEP_TO_RECHECK_PROFILE = 3;
    static inline const double STATUS_DISPLAY_LETTER_PER_MSEC = 60.0;
    static inline const int STATUS_DISPLAY_MAX_TIMEOUT_MSEC = 10000;
    static QString SYSTEM_SNIPPET_PATH();
    static QString USER_SNIPPET_PATH();
    static inline const int TAB_ID_EXPLORE = 0;
    static inline const int TAB_ID_CLOUD = 1;
    static inline const QString TAB_WIDGET_NAME_PREFIX = QStringLiteral("qvntab_");
    static inline const int TBL_VIEW_FONT_SIZE_INCREMENT = 1;
    static inline const int TBL_VIEW_VERTICAL_HEADER_INCREMENT = 8;
    static bool TRACE_MEMORY(); // on with environment QVN_TRACE_MEMORY=1
    // Rows shown selected above and below the scroll position of a selected column.
    static inline const int ROWS_TO_DISPLAY_UP_AND_DOWN_ON_COLUMN_CLICK = 3;
    static inline const qint64 WARN_FOR_LOW_RAM_MODEL_CONTAINER = 8589934592LL;
    static inline const int WARN_IF_NODE_HAS_LESS_PROCESSES_THAN = 2;
    static inline const double WORKSHEET_PAGE_LEFT_SECTION_SCREEN_PERCENT = 0.2;

private:
    // Settings no part of the window reads today; they stay with the rest of the table.
    static inline const bool DISPLAY_TUTORIAL_IN_BROWSER = false;
};

class TextUtil {
public:
    // Trimmed, path and control characters replaced by "_", no leading dots, at most 60
    // characters; "Worksheet" when nothing is left. Idempotent.
    static QString clean_tab_name(const QString& name);
    // Similarity 0..1 by matching blocks (Ratcliff-Obershelp).
    static double fuzzy_search(const QString& a_lower, const QString& b_lower);
    static double fuzzy_search_multi_word(const QString& search_text_lower,
                                          const QString& candidate_lower);
};

class QVNGenericUtil {
public:
    static QStringList get_aggregation_gui_options(bool include_unique_count = true);
    static QString aggregation_gui_to_code_text(const QString& gui_text); // throws ValueError
    static std::pair<QList<std::pair<QString, QString>>, QString>
    get_time_series_frequency_options(bool include_intraday = false);
    // The display name of a frequency code: one of the options' codes, or a code pandas infers
    // from dates for the same period ("W-SUN", "QS-OCT", "M", "A-DEC"). Nothing for a multiple
    // ("2W") or a period the options do not name.
    static std::optional<QString> time_series_frequency_name(const QString& code);
};

} // namespace shared
