-- Migration 0001: the back-office tables and first rows for MySQL and MariaDB, applied
-- by quorlin --init-db, --migrate or a server start on the default database.
-- Statements end with ";" at the end of a line.
-- A database made before this was a migration holds these tables already:
-- present-if-tables: tb_users, dict_role, dict_menu, dict_vxmenu, dict_icon, tb_model, tb_factory, tb_device

create table tb_users (
  id int not null auto_increment primary key,
  username varchar(50) default '',
  pwd varchar(255) default '',
  realname varchar(50) default '',
  roleid int default 0,
  sex varchar(10) default '',
  phone varchar(20) default '',
  idcard varchar(30) default '',
  uptime datetime,
  userstate varchar(20) default ''
) engine=InnoDB default charset=utf8mb4;
create index ix_users_username on tb_users (username);
create index ix_users_phone on tb_users (phone);
create index ix_users_idcard on tb_users (idcard);
create index ix_users_roleid on tb_users (roleid);

create table dict_role (
  id int not null auto_increment primary key,
  rolename varchar(50) default '',
  pid int default 0,
  menus varchar(2000),
  vxmenus varchar(2000),
  model varchar(2000)
) engine=InnoDB default charset=utf8mb4;
create index ix_role_rolename on dict_role (rolename);
create index ix_role_pid on dict_role (pid);

create table dict_menu (
  id int not null auto_increment primary key,
  menuname varchar(50) default '',
  url varchar(200) default '',
  pid int default 0,
  ico varchar(50) default '',
  sno int default 0
) engine=InnoDB default charset=utf8mb4;
create index ix_menu_pid_sno on dict_menu (pid, sno);
create index ix_menu_menuname on dict_menu (menuname);

create table dict_vxmenu (
  id int not null auto_increment primary key,
  menuname varchar(50) default '',
  url varchar(200) default '',
  pid int default 0,
  ico varchar(50) default '',
  sno int default 0
) engine=InnoDB default charset=utf8mb4;
create index ix_vxmenu_pid_sno on dict_vxmenu (pid, sno);
create index ix_vxmenu_menuname on dict_vxmenu (menuname);

create table dict_icon (
  id int not null auto_increment primary key,
  ico varchar(50) default '',
  name varchar(50) default ''
) engine=InnoDB default charset=utf8mb4;

create table tb_model (
  id int not null auto_increment primary key,
  name varchar(100) default '',
  memo varchar(500) default ''
) engine=InnoDB default charset=utf8mb4;
create index ix_model_name on tb_model (name);

create table tb_factory (
  id int not null auto_increment primary key,
  name varchar(100) default '',
  phone varchar(20) default '',
  contact varchar(50) default '',
  address varchar(200) default ''
) engine=InnoDB default charset=utf8mb4;
create index ix_factory_name on tb_factory (name);
create index ix_factory_phone on tb_factory (phone);

create table tb_device (
  id int not null auto_increment primary key,
  DeviceID varchar(50) default '',
  FactoryID int default 0,
  factory varchar(100) default '',
  devicename varchar(100) default '',
  memo varchar(500) default '',
  uptime datetime
) engine=InnoDB default charset=utf8mb4;
create index ix_device_factory_number on tb_device (FactoryID, DeviceID);

-- Roles. The first is the administrator role: --init-db grants it every menu
-- entry, VX menu entry and business model, and gives it the user admin.
insert into dict_role (rolename, pid, menus, vxmenus, model) values ('管理员', 0, '', '', '');
insert into dict_role (rolename, pid, menus, vxmenus, model) values ('操作员', 0, '', '', '');

-- The back-office menu; the urls are the administration pages.
insert into dict_menu (menuname, url, pid, ico, sno) values ('系统管理', '', 0, 'layui-icon-set', 1);
insert into dict_menu (menuname, url, pid, ico, sno)
  select '菜单管理', '/menu/index', id, 'layui-icon-template', 2 from dict_menu where menuname = '系统管理' and pid = 0;
insert into dict_menu (menuname, url, pid, ico, sno)
  select '微信菜单', '/vxmenu/index', id, 'layui-icon-cellphone', 3 from dict_menu where menuname = '系统管理' and pid = 0;
insert into dict_menu (menuname, url, pid, ico, sno)
  select '角色管理', '/role/index', id, 'layui-icon-group', 4 from dict_menu where menuname = '系统管理' and pid = 0;
insert into dict_menu (menuname, url, pid, ico, sno)
  select '人员管理', '/worker/index', id, 'layui-icon-user', 5 from dict_menu where menuname = '系统管理' and pid = 0;
insert into dict_menu (menuname, url, pid, ico, sno) values ('业务管理', '', 0, 'layui-icon-app', 6);
insert into dict_menu (menuname, url, pid, ico, sno)
  select '业务模型', '/model/index', id, 'layui-icon-component', 7 from dict_menu where menuname = '业务管理' and pid = 0;
insert into dict_menu (menuname, url, pid, ico, sno)
  select '设备管理', '/device/index', id, 'layui-icon-engine', 8 from dict_menu where menuname = '业务管理' and pid = 0;

-- The VX menu.
insert into dict_vxmenu (menuname, url, pid, ico, sno) values ('首页', '', 0, 'layui-icon-home', 1);
insert into dict_vxmenu (menuname, url, pid, ico, sno)
  select '扫一扫', 'pages/scan/index', id, 'layui-icon-camera', 2 from dict_vxmenu where menuname = '首页' and pid = 0;
insert into dict_vxmenu (menuname, url, pid, ico, sno)
  select '设备列表', 'pages/device/list', id, 'layui-icon-engine', 3 from dict_vxmenu where menuname = '首页' and pid = 0;
insert into dict_vxmenu (menuname, url, pid, ico, sno) values ('我的', '', 0, 'layui-icon-username', 4);
insert into dict_vxmenu (menuname, url, pid, ico, sno)
  select '个人信息', 'pages/user/info', id, 'layui-icon-user', 5 from dict_vxmenu where menuname = '我的' and pid = 0;

-- Icon choices for menu entries.
insert into dict_icon (ico, name) values ('layui-icon-set', '设置');
insert into dict_icon (ico, name) values ('layui-icon-app', '应用');
insert into dict_icon (ico, name) values ('layui-icon-user', '用户');
insert into dict_icon (ico, name) values ('layui-icon-group', '群组');
insert into dict_icon (ico, name) values ('layui-icon-template', '模板');
insert into dict_icon (ico, name) values ('layui-icon-component', '组件');
insert into dict_icon (ico, name) values ('layui-icon-engine', '设备');
insert into dict_icon (ico, name) values ('layui-icon-home', '首页');
insert into dict_icon (ico, name) values ('layui-icon-cellphone', '手机');
insert into dict_icon (ico, name) values ('layui-icon-chart', '图表');
