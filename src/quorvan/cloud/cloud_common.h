// SPDX-License-Identifier: GPL-3.0-or-later
// The "Start new Worker" dialog of a Kubernetes region: worker size and image, auto shut-down,
// startup script and an optional cluster, with the last choices remembered in the preferences.
#pragma once

#include "widgets/common_widgets_dialog.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace Ui {
class K8sLaunchDialog;
}

namespace quorvancore {
struct CloudInstanceTypeDef;
struct InstanceTemplate;
class K8sRegion;
} // namespace quorvancore

namespace quorvan {

// The form's translated text takes the dialog's object name as its context.
using Form_K8sLaunchDialog = Ui::K8sLaunchDialog;
using InstanceTemplateList = QList<std::shared_ptr<quorvancore::InstanceTemplate>>;
using InstanceTypeList = QList<std::shared_ptr<quorvancore::CloudInstanceTypeDef>>;

struct K8sLaunchDialogOptions {
    // A line above the header; absent or empty shows none.
    std::optional<QString> subtitle = {};
    bool highlight_subtitle = true;
    // The image offering this extension is preselected.
    std::optional<QString> extension_requested = {};
};

class K8sLaunchDialog : public QVNDialog {
    Q_OBJECT

public:
    static inline const QString USE_LARGER_CAPACITY = QStringLiteral("Larger capacity");
    static inline const QString NO_SPARK_AUTO_MSG = QStringLiteral(
        "You do not have distributed (cluster) permissions for this worker size.\n\nPlease use a "
        "different type of distributed cluster, or contact your admin to request access to a "
        "worker size with privileged cluster permissions.");
    static inline const QString DIST_SPARK = QStringLiteral("DIST_SPARK");
    static inline const QString DIST_DASK = QStringLiteral("DIST_DASK");
    static inline const QString DIST_SPARK_AUTO = QStringLiteral("DIST_SPARK_AUTO");

    // The two lists belong to the caller and must outlive the dialog; a null list offers
    // nothing. The image list is sorted in place (highest order first).
    K8sLaunchDialog(QWidget* parent, std::shared_ptr<quorvancore::K8sRegion> region,
                    InstanceTemplateList* instance_templates,
                    const InstanceTypeList* instance_types,
                    const K8sLaunchDialogOptions& options = {});
    ~K8sLaunchDialog() override;

    // The results, read after an accepted exec(). Null for no image, no size or the
    // "Larger capacity" entry.
    std::shared_ptr<quorvancore::InstanceTemplate> selected_instance_template() const;
    std::shared_ptr<quorvancore::CloudInstanceTypeDef> selected_instance_type() const;
    // None when the editor is empty; otherwise the text exactly, blanks included.
    std::optional<QString> get_startup_script() const;
    // The cluster as a job configuration dictionary, or none for no cluster.
    std::optional<QVariantMap> get_distributed_conf_dict() const;

    bool advanced_options_on() const;
    bool has_extension() const;
    std::shared_ptr<quorvancore::K8sRegion> region() const { return region_; }
    std::optional<QString> subtitle() const { return subtitle_; }
    bool highlight_subtitle() const { return highlight_subtitle_; }
    std::optional<QString> extension_requested() const { return extension_requested_; }

    // Details text (HTML) of a size.
    static QString _get_instance_type_text(const quorvancore::CloudInstanceTypeDef& instance_type);
    static QString _get_extension_friendly_name(const std::optional<QString>& extension);
    // The extension named in an image reference after "/quorvan-", or none.
    std::optional<QString>
    _get_extension_name(const quorvancore::InstanceTemplate& instance_template) const;

    // Only the dialog and its test touch the form.

private:
    friend struct K8sLaunchDialogProbe;

    void _on_advanced_button();
    void _update_widget_visibility();
    void _create_event_handlers();
    void _set_defaults();
    void _handle_extras();
    void _on_ok();

    void _persist_selections();
    void _load_previous_selections();

    void _load_instance_templates();
    void _load_instance_types();
    void _on_instance_type_changed();
    void _on_instance_template_changed();
    void _select_gpu_instance_template();
    QString _worker_size_insufficient_warning() const;
    void _control_and_set_warning_message();
    void _show_warning_message(const QString& message);
    void _hide_warning_message();

    QString _compare_selected_version_with_app_version_and_warn_user();

    void _reset_distributed_ui_elements();
    void _on_cluster_type_combo_changed();
    void _on_initial_distributed_line_edit_changed();
    void _on_distributed_autoscaled_check_changed();

    std::shared_ptr<quorvancore::K8sRegion> region_;
    InstanceTemplateList* _instance_templates = nullptr;
    const InstanceTypeList* _instance_types = nullptr;
    std::optional<QString> subtitle_;
    bool highlight_subtitle_ = true;
    std::optional<QString> extension_requested_;
    std::optional<QString> extension_;

    std::unique_ptr<Form_K8sLaunchDialog> ui;
};

} // namespace quorvan
