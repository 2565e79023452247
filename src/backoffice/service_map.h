// The back-office's services, one value per service. Every back-office
// controller holds one TServiceMap and calls, for example, Service.Users.Login.
// The services keep no state; each call borrows its own pooled database handle,
// so a map may be used from several threads at once.
#pragma once

#include "backoffice/device_service.h"
#include "backoffice/menu_service.h"
#include "backoffice/model_service.h"
#include "backoffice/role_service.h"
#include "backoffice/user_service.h"
#include "backoffice/worker_service.h"

namespace quorlin {

struct TServiceMap {
  TUserService Users;
  TMenuService Menu;
  TVXMenuService vxMenu;
  TRoleService Role;
  TWorkerService Worker;
  TModelService Model;
  TDeviceService Device;
};

}  // namespace quorlin
