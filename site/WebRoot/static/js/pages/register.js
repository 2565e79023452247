// Registration page: a code picture that renews on click and after each failed attempt
// (every attempt uses the code up).
"use strict";
(() => {
  const form = document.getElementById("register-form");
  const renewCode = Q.codePicture(form, document.getElementById("vcode-image"));

  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    if (!Q.checkRequired(form)) return;
    if (form.pwd.value !== form.pwd2.value) {
      Q.toast("两次输入的密码不一致", "error");
      form.pwd2.focus();
      return;
    }
    // Q.command posts the form; registration answers POST only.
    const registered = await Q.run(() => Q.command("/user/Reg", Q.formValues(form)));
    if (registered) {
      setTimeout(() => { location.href = Q.url("/user/index"); }, 800);
    } else {
      await renewCode();
      form.vcode.focus();
    }
  });
})();
