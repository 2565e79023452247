-- Migration 0002: the generation of the back-office users, roles and menus for
-- SQLite. Every change of tb_users, dict_role or dict_menu through the
-- back-office raises generation_no by one; servers keep their signed-in users'
-- rows and rights until it moves. After changing those tables by hand, run
-- "update quorlin_rights_generation set generation_no=generation_no+1 where id=1".
-- Statements end with ";" at the end of a line.

create table quorlin_rights_generation (
  id integer not null primary key,
  generation_no integer not null
);
insert into quorlin_rights_generation (id, generation_no) values (1, 0);
