// Registration page.
"use strict";
(() => {
  const form = document.getElementById("register-form");

  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    if (!Q.checkRequired(form)) return;
    if (form.pwd.value !== form.pwd2.value) {
      Q.toast("两次输入的密码不一致", "error");
      form.pwd2.focus();
      return;
    }
    const registered = await Q.run(() => Q.command("/user/Reg", Q.formValues(form)));
    if (registered) setTimeout(() => { location.href = Q.url("/user/index"); }, 800);
  });
})();
