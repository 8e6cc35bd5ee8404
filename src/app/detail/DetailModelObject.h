#pragma once
// The detail card's model as an observable object: the core's DetailModel, whose publications
// become `changed`, with the live host look-up (the process tree, the window manager's windows
// and the desktop entries) and the X11 activation of the host's windows.
#include <QObject>

#include "core/detail/DetailModel.h"

namespace pirok {

class DetailModelObject : public QObject {
    Q_OBJECT
public:
    // The look-up and activation of the running system.
    explicit DetailModelObject(QObject* parent = nullptr);

    DetailModel& model() { return model_; }
    const DetailModel& model() const { return model_; }
    const std::optional<SessionDetail>& detail() const { return model_.detail(); }

Q_SIGNALS:
    void changed();

private:
    DetailModel model_;
};

}  // namespace pirok
